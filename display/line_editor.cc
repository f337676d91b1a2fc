/*
 * Edits one line of UTF-8 text held as bytes, and splits such a line into paths. Key changes the
 * text and the cursor, a byte offset that Previous and Next move by whole characters, until Enter
 * or ESC sets a state that later keys can't leave. Render shows the result as a window counted in
 * characters and keeps its left edge for the next call. Tab hands the word before the cursor to a
 * completer and writes the answer back with the backslashes that SplitIntoPaths takes off again.
 */
#include "display/line_editor.h"

#include <algorithm>

#include "platform/keyboard.h"

namespace quorlink {

namespace {

constexpr int kCtrlA = 0x01, kCtrlB = 0x02, kCtrlD = 0x04, kCtrlE = 0x05, kCtrlF = 0x06,
              kCtrlH = 0x08, kCtrlK = 0x0B, kCtrlU = 0x15, kCtrlW = 0x17, kBackspace = 0x7F;

// The bytes of a UTF-8 character after its first have the form 10xxxxxx: of 0xC3 0xA9 (é) only the
// second gives 0x80 under the mask.
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Members are initialised in the order the class declares them, so text_ already holds the string
// when cursor_ takes its size.
LineEditor::LineEditor(std::string text) : text_(std::move(text)), cursor_(text_.size()) {}

size_t LineEditor::Previous(size_t at) const {
  if (at == 0) return 0;
  do --at;
  while (at > 0 && IsContinuation(text_[at]));
  return at;
}

size_t LineEditor::Next(size_t at) const {
  if (at >= text_.size()) return text_.size();
  do ++at;
  while (at < text_.size() && IsContinuation(text_[at]));
  return at;
}

// Needs from <= to. Leaving the cursor at from suits cuts on either side: one before the cursor
// pulls it back, one that starts at it leaves it in place.
void LineEditor::Erase(size_t from, size_t to) {
  text_.erase(from, to - from);
  cursor_ = from;
}

namespace {

// Where the word that ends at `end` begins: after the last blank that no
// backslash escapes (quotes are left to the user).
size_t WordStart(const std::string& text, size_t end) {
  size_t start = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (IsBlank(text[i])) {
      start = i + 1;
    }
  }
  return start;
}

// A path as it is typed into the box: blanks, quotes and backslashes
// behind a backslash, so that SplitIntoPaths gives the path back.
std::string Escaped(std::string_view path) {
  std::string typed;
  for (char c : path) {
    if (IsBlank(c) || c == '\\' || c == '\'' || c == '"') typed += '\\';
    typed += c;
  }
  return typed;
}

std::string Unescaped(std::string_view typed) {
  std::string path;
  for (size_t i = 0; i < typed.size(); ++i) {
    if (typed[i] == '\\' && i + 1 < typed.size()) ++i;
    path += typed[i];
  }
  return path;
}

}  // namespace

void LineEditor::Complete() {
  if (!completer_) return;
  const size_t start = WordStart(text_, cursor_);
  const std::string word = Unescaped(std::string_view(text_).substr(start, cursor_ - start));
  const std::vector<std::string> candidates = completer_(word);
  if (candidates.empty()) return;
  std::string common = candidates.front();
  for (const std::string& c : candidates) {
    size_t same = 0;
    while (same < common.size() && same < c.size() && common[same] == c[same]) ++same;
    common.resize(same);
  }
  // Never cut a UTF-8 character that the candidates share only in part.
  while (!common.empty() && candidates.size() > 1 && common.size() < candidates[0].size() &&
         IsContinuation(candidates[0][common.size()]))
    common.pop_back();
  // A completer may give names that don't begin with the word; a shorter common part would delete
  // typed text, so nothing changes then.
  if (common.size() < word.size()) return;
  std::string replacement = Escaped(common);
  // Added after the escaping, because this blank has to separate words while those inside the name
  // must not.
  if (candidates.size() == 1 && !common.ends_with('/')) replacement += ' ';
  text_.replace(start, cursor_ - start, replacement);
  cursor_ = start + replacement.size();
}

LineEditor::State LineEditor::Key(int key) {
  if (state_ != State::kEditing) return state_;
  switch (key) {
    case '\r':
    case '\n':
      state_ = State::kAccepted;
      break;
    case kKeyEsc:
      state_ = State::kCancelled;
      break;
    case kKeyLeft:
    case kCtrlB:
      cursor_ = Previous(cursor_);
      break;
    case kKeyRight:
    case kCtrlF:
      cursor_ = Next(cursor_);
      break;
    case kKeyHome:
    case kCtrlA:
      cursor_ = 0;
      break;
    case kKeyEnd:
    case kCtrlE:
      cursor_ = text_.size();
      break;
    case kBackspace:
    case kCtrlH:
      Erase(Previous(cursor_), cursor_);
      break;
    case kKeyDelete:
    case kCtrlD:
      Erase(cursor_, Next(cursor_));
      break;
    case kCtrlK:
      Erase(cursor_, text_.size());
      break;
    case kCtrlU:
      Erase(0, cursor_);
      break;
    case '\t':
      Complete();
      break;
    case kCtrlW: {
      // The word before the cursor and the blanks behind it.
      size_t from = cursor_;
      while (from > 0 && IsBlank(text_[from - 1])) --from;
      while (from > 0 && !IsBlank(text_[from - 1])) --from;
      // Single-byte steps are enough above: no byte of a multi-byte UTF-8 character equals a
      // blank, so from lands where a character starts.
      Erase(from, cursor_);
      break;
    }
    default:
      // Printable bytes, UTF-8 ones included; other control keys do nothing.
      if ((key >= 0x20 && key < 0x7F) || (key >= 0x80 && key <= 0xFF)) {
        // A multi-byte character arrives as one call per byte, and the cursor moves on by one each
        // time so that the next byte lands behind it.
        text_.insert(cursor_, 1, static_cast<char>(key));
        ++cursor_;
      }
      break;
  }
  return state_;
}

LineEditor::View LineEditor::Render(int width) {
  View view;
  if (width <= 0) return view;
  // Where each character starts.
  std::vector<size_t> starts;
  size_t cursorChar = 0;
  for (size_t i = 0; i < text_.size(); i = Next(i)) {
    // Ends as the number of characters that start before the cursor, which is the cursor's place
    // counted in characters.
    if (i < cursor_) cursorChar = starts.size() + 1;
    starts.push_back(i);
  }
  const size_t w = static_cast<size_t>(width);
  const size_t total = starts.size();
  // No blank cells on the right while text is hidden on the left (the
  // cursor at the end takes one cell), and the cursor always in sight.
  firstShown_ = std::min(firstShown_, total + 1 > w ? total + 1 - w : 0);
  // At most one of these two applies, since w is at least 1. With eight characters, width 7 and
  // the cursor at the end, an edge of 0 becomes 8 - 7 + 1 = 2: six characters and the cursor's
  // cell.
  if (cursorChar < firstShown_) firstShown_ = cursorChar;
  if (cursorChar >= firstShown_ + w) firstShown_ = cursorChar - w + 1;

  size_t last = std::min(total, firstShown_ + w);
  // starts has no entry for the end of the text, so an index equal to total means text_.size(),
  // also when the text is empty.
  size_t from = firstShown_ < total ? starts[firstShown_] : text_.size();
  size_t to = last < total ? starts[last] : text_.size();
  view.visible = text_.substr(from, to - from);
  view.cursorColumn = static_cast<int>(cursorChar - firstShown_);
  return view;
}

// On an error, paths may already hold the words before the open quote, so callers have to look at
// error first.
SplitPaths SplitIntoPaths(std::string_view text, std::string_view home) {
  SplitPaths result;
  std::string word;
  bool inWord = false;
  size_t i = 0;
  auto endWord = [&] {
    if (inWord) result.paths.push_back(word);
    word.clear();
    inWord = false;
  };
  while (i < text.size()) {
    char c = text[i];
    if (IsBlank(c)) {
      endWord();
      ++i;
      continue;
    }
    if (!inWord && c == '~' && !home.empty() &&
        (i + 1 == text.size() || text[i + 1] == '/' || IsBlank(text[i + 1]))) {
      word = home;
      inWord = true;
      ++i;
      continue;
    }
    // Set before the quotes are read, so that "" counts as a word and gives an empty path, while
    // blanks alone give none.
    inWord = true;
    if (c == '\'') {
      size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) {
        result.error = "missing closing '";
        return result;
      }
      word.append(text.substr(i + 1, close - i - 1));
      i = close + 1;
    } else if (c == '"') {
      ++i;
      for (;;) {
        if (i == text.size()) {
          result.error = "missing closing \"";
          return result;
        }
        char d = text[i++];
        if (d == '"') break;
        if (d == '\\' && i < text.size() &&
            std::string_view("\"\\$`").find(text[i]) != std::string_view::npos) {
          d = text[i++];
        }
        word += d;
      }
    } else if (c == '\\' && i + 1 < text.size()) {
      word += text[i + 1];
      i += 2;
    } else {
      // A backslash with nothing behind it comes here too and stays in the word.
      word += c;
      ++i;
    }
  }
  endWord();
  return result;
}

}  // namespace quorlink
