// Window size changes of the user's terminal (SIGWINCH) as a descriptor
// that a wait can poll: readable from a change until it is taken.
#pragma once

namespace quorlink {

void InstallWindowChangeSignal();
int WindowChangeFd();  // -1 before the install
// True once for each batch of changes since the last call.
bool TakeWindowChange();

}  // namespace quorlink
