/*
 * Hands out scripted keys first in, first out; keysRead_ also counts reads that find no key.
 */
#include "platform/keyboard.h"

namespace quorlink {

int ScriptedKeyboard::ReadKey() {
  ++keysRead_;
  if (keys_.empty()) return kKeyEsc;
  int key = keys_.front();
  keys_.pop_front();
  return key;
}

}  // namespace quorlink
