#include "driver/driver.h"
#include "platform/program.h"

int main(int argc, char** argv) { quorlink::RunProgram(quorlink::ParamsFromArgv(argc, argv)); }
