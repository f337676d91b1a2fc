// sender_peer: our scripted ZMODEM sender as a program. It opens a
// pseudo-terminal, prints the path of its slave side (the line for the
// receiving program), waits for the receiver and sends the files.
//
//   sender_peer [-l FILE] [-P DEVICE] [--cancel] [--bps N] [--as NAME] [--attention TEXT] PATH...
//
//   -l FILE    also writes the slave's path into FILE
//   -P DEVICE  works on that line (such as one side of linesim) instead
//   --cancel   sends the cancel sequence instead of the first file's data
//   --bps N    paces the sending like a line of N bits per second
//   --as NAME  sends the next file under NAME, any bytes but NUL (even
//              empty), instead of its path
//   --attention TEXT  gives TEXT as its attention string (ZSINIT)
//
// Exit code 0 when the receiver took part to the end, 1 otherwise.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/sender_peer.h"
#include "zmodem/protocol.h"

namespace {

bool LoadFile(const std::string& path, quorlink::PeerFile& file) {
  std::ifstream in(path, std::ios::binary);
  struct stat st;
  if (!in || stat(path.c_str(), &st) != 0) return false;
  file.name = path;
  file.data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  file.mtime = static_cast<uint32_t>(st.st_mtime);
  file.mode = st.st_mode;
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: sender_peer [-l FILE] [-P DEVICE] [--cancel] [--bps N] [--as NAME] "
               "[--attention TEXT] PATH...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string linkFile, device;
  std::optional<std::string> sendAs;
  std::string attention;
  bool cancel = false;
  int bps = 0;
  std::vector<quorlink::PeerFile> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-l" && i + 1 < argc) {
      linkFile = argv[++i];
    } else if (arg == "-P" && i + 1 < argc) {
      device = argv[++i];
    } else if (arg == "--as" && i + 1 < argc) {
      sendAs = argv[++i];
    } else if (arg == "--attention" && i + 1 < argc) {
      attention = argv[++i];
    } else if (arg == "--cancel") {
      cancel = true;
    } else if (arg == "--bps" && i + 1 < argc) {
      bps = std::atoi(argv[++i]);
    } else if (arg.starts_with('-')) {
      return Usage();
    } else {
      quorlink::PeerFile f;
      if (!LoadFile(arg, f)) {
        std::fprintf(stderr, "sender_peer: cannot read %s\n", arg.c_str());
        return 2;
      }
      if (sendAs) f.name = *std::exchange(sendAs, std::nullopt);
      files.push_back(std::move(f));
    }
  }
  if (files.empty()) return Usage();

  int master = -1, slave = -1;
  char name[256];
  termios raw{};
  cfmakeraw(&raw);
  if (!device.empty()) {
    master = open(device.c_str(), O_RDWR | O_NOCTTY);
    if (master < 0 || tcsetattr(master, TCSANOW, &raw) != 0) {
      std::perror(("sender_peer: " + device).c_str());
      return 2;
    }
  } else {
    if (openpty(&master, &slave, name, &raw, nullptr) != 0) {
      std::perror("sender_peer: openpty");
      return 2;
    }
    std::printf("%s\n", name);
    std::fflush(stdout);
    if (!linkFile.empty()) std::ofstream(linkFile) << name << "\n";
  }

  quorlink::ScriptedSender s(master);
  s.paceBitsPerSecond = bps;
  s.attention = attention;
  bool ok = false;
  if (cancel) {
    s.SendRaw("rz\r");
    s.SendHexPosition(quorlink::ZRQINIT, 0);
    if (s.NextHeaderOf(quorlink::ZRINIT, 60000)) s.SendCancel();
    ok = false;
  } else {
    ok = s.SendBatch(files);
    // The receiver closes with a second ZFIN exchange.
    if (ok && s.NextHeaderOf(quorlink::ZFIN, 15000)) s.SendRaw("OO");
  }
  if (slave >= 0) close(slave);
  close(master);
  return ok ? 0 : 1;
}
