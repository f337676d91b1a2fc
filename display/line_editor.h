// A one-line text field, as in the box that asks for the paths to send:
// the keys a shell user knows, and a fixed-width view that scrolls to keep
// the cursor in sight. Text is kept as bytes; a UTF-8 character moves and
// deletes as one.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorlink {

class LineEditor {
 public:
  enum class State { kEditing, kAccepted, kCancelled };

  explicit LineEditor(std::string text = {});

  // Tab completes the word before the cursor with what this gives for it
  // (the word as SplitIntoPaths would read it): one candidate replaces it,
  // followed by a blank unless it ends in "/"; several extend it to what
  // they all begin with. Without a completer Tab does nothing.
  using Completer = std::function<std::vector<std::string>(std::string_view word)>;
  void SetCompleter(Completer completer) { completer_ = std::move(completer); }

  // Key codes as the keyboard gives them (with its editing keys reported).
  // Enter accepts, ESC cancels; after either, keys are ignored.
  State Key(int key);

  State state() const { return state_; }
  const std::string& text() const { return text_; }
  size_t cursor() const { return cursor_; }  // a byte offset into text()

  // The part of the text that a field of `width` cells shows, and the
  // column of the cursor in it (one cell per character).
  struct View {
    std::string visible;
    int cursorColumn = 0;
  };
  View Render(int width);

 private:
  size_t Previous(size_t at) const;
  size_t Next(size_t at) const;
  void Erase(size_t from, size_t to);
  void Complete();

  std::string text_;
  size_t cursor_ = 0;
  size_t firstShown_ = 0;  // in characters
  State state_ = State::kEditing;
  Completer completer_;
};

// The accepted text as paths, split the way a shell would: blanks between
// words, '...' taken literally, "..." with \" \\ \$ \` escaped, a
// backslash outside quotes taking the next character literally, and a
// leading ~ or ~/ standing for home. Wildcards stay in the words for the
// sender's own matching. An unclosed quote gives an error instead.
struct SplitPaths {
  std::vector<std::string> paths;
  std::string error;
};
SplitPaths SplitIntoPaths(std::string_view text, std::string_view home);

}  // namespace quorlink
