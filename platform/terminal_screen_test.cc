#include "platform/terminal_screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/address_sanitizer.h"
#include "platform/cp437.h"
#include "platform/keyboard.h"

namespace quorlink {
namespace {

// A small terminal that understands exactly the sequences the back end may
// send; anything else (a stray control byte above all) is an error. It
// lets the tests check what the user would see.
struct TerminalModel {
  struct Shown {
    char32_t glyph = ' ';
    std::string sgr;
  };
  int rows = kScreenRows, columns = kScreenColumns;
  std::vector<std::vector<Shown>> cells =
      std::vector<std::vector<Shown>>(kScreenRows, std::vector<Shown>(kScreenColumns));

  // A terminal that changed its size keeps whatever it showed where it
  // still fits; "leftover" marks every cell, so that the test sees which
  // ones the redraw did not reach.
  void Resize(int newRows, int newColumns, char32_t leftover) {
    rows = newRows;
    columns = newColumns;
    cells.assign(rows, std::vector<Shown>(columns, Shown{leftover, "leftover"}));
  }
  bool alternate = false;
  bool cursorVisible = true;
  bool autowrap = true;
  int row = 0, column = 0;
  int bells = 0;
  std::string sgr = "0";
  std::vector<std::string> errors;

  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      unsigned char c = static_cast<unsigned char>(bytes[i]);
      if (c == 0x1B) {
        i = Sequence(bytes, i);
      } else if (c == 0x07) {
        ++bells;
        ++i;
      } else if (c < 0x20 || c == 0x7F) {
        errors.push_back("control byte " + std::to_string(c));
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  size_t Sequence(const std::string& b, size_t i) {
    if (i + 1 >= b.size() || b[i + 1] != '[') {
      errors.push_back("ESC not followed by [");
      return i + 1;
    }
    size_t j = i + 2;
    bool privateMode = j < b.size() && b[j] == '?';
    if (privateMode) ++j;
    std::string params;
    while (j < b.size() && (isdigit(static_cast<unsigned char>(b[j])) || b[j] == ';'))
      params += b[j++];
    if (j >= b.size()) {
      errors.push_back("cut-off sequence");
      return j;
    }
    char final = b[j];
    if (privateMode && (final == 'h' || final == 'l')) {
      bool on = final == 'h';
      for (const std::string& p : Split(params)) {
        if (p == "1049") {
          alternate = on;
        } else if (p == "25") {
          cursorVisible = on;
        } else if (p == "7") {
          autowrap = on;
        } else {
          errors.push_back("mode " + p);
        }
      }
    } else if (!privateMode && final == 'H') {
      std::vector<std::string> p = Split(params);
      row = (p.size() > 0 && !p[0].empty() ? std::stoi(p[0]) : 1) - 1;
      column = (p.size() > 1 ? std::stoi(p[1]) : 1) - 1;
    } else if (!privateMode && final == 'J' && params == "2") {
      for (auto& r : cells)
        for (auto& cell : r) cell = Shown{' ', sgr};
    } else if (!privateMode && final == 'm') {
      sgr = params;
    } else {
      errors.push_back(std::string("sequence ") + final);
    }
    return j + 1;
  }

  size_t Glyph(const std::string& b, size_t i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k)
      code = (code << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
    if (code >= 0x80 && code < 0xA0) errors.push_back("C1 control");
    if (row >= 0 && row < rows && column >= 0 && column < columns) {
      cells[row][column] = Shown{code, sgr};
    } else {
      errors.push_back("glyph off the screen");
    }
    if (column < columns - 1) ++column;
    return i + length;
  }

  static std::vector<std::string> Split(const std::string& s) {
    std::vector<std::string> parts(1);
    for (char c : s) {
      if (c == ';') {
        parts.emplace_back();
      } else {
        parts.back() += c;
      }
    }
    return parts;
  }
};

// Drains the master side of a pty all the time, so that a large update
// never blocks the writer.
class PtyReader {
 public:
  explicit PtyReader(int master) : master_(master), thread_([this] { Run(); }) {}
  ~PtyReader() {
    stop_ = true;
    thread_.join();
  }
  // Waits (up to thirty seconds, for a loaded machine) until the text has
  // arrived and takes everything up to its end; what came after it stays.
  // Empty when it never came.
  std::string TakeThrough(std::string_view text) {
    for (int waited = 0; waited < 30000; waited += 5) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t at = data_.find(text);
        if (at != std::string::npos) {
          std::string out = data_.substr(0, at + text.size());
          data_.erase(0, at + text.size());
          return out;
        }
      }
      usleep(5000);
    }
    return std::string();
  }
  // What arrived so far; it stays for the next take.
  std::string Peek() {
    std::lock_guard<std::mutex> lock(mutex_);
    return data_;
  }
  // Everything written on the slave side until now: a mark written there
  // after it comes out behind it. The mark is left out; a mark that never
  // came fails the test and gives what did.
  std::string TakeWritten(int slave) {
    static constexpr std::string_view kMark = "\x1b_quorlink-test-mark\x1b\\";
    EXPECT_EQ(write(slave, kMark.data(), kMark.size()), static_cast<ssize_t>(kMark.size()));
    std::string out = TakeThrough(kMark);
    if (out.empty()) {
      ADD_FAILURE() << "the mark written on the slave never came out";
      std::lock_guard<std::mutex> lock(mutex_);
      out.swap(data_);
      return out;
    }
    out.resize(out.size() - kMark.size());
    return out;
  }

 private:
  void Run() {
    char buffer[65536];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n <= 0) {
        usleep(10000);
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      data_.append(buffer, static_cast<size_t>(n));
    }
  }

  int master_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::string data_;
  std::thread thread_;
};

class TerminalBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave_, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave_, TCSANOW, &raw);
    reader_ = std::make_unique<PtyReader>(master_);
  }
  void TearDown() override {
    backend_.reset();
    reader_.reset();
    close(master_);
    close(slave_);
  }
  void Make(bool trueColour) { backend_ = MakeTerminalBackend(slave_, trueColour); }
  void Make(const TerminalOptions& options) { backend_ = MakeTerminalBackend(slave_, options); }

  // Gives the pty a size, as a terminal window that was resized does.
  void SetSize(int rows, int columns) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    ASSERT_EQ(ioctl(slave_, TIOCSWINSZ, &size), 0);
  }

  // Every screen row where the layout puts it, and every other cell of the
  // terminal blank in the margin's colours.
  void ExpectModelShowsScreenAt(const TerminalLayout& layout, const std::string& marginSgr) {
    std::vector<std::vector<bool>> covered(model_.rows, std::vector<bool>(model_.columns));
    for (int r = 0; r < kScreenRows; ++r) {
      int row = layout.rowOf[r];
      if (row < 0) continue;
      for (int c = 0; c < kScreenColumns; ++c) {
        ASSERT_EQ(model_.cells[row][layout.left + c].glyph,
                  Cp437ToUnicode(CellAt(screen_, r, c).ch))
            << "screen row " << r << " column " << c;
        covered[row][layout.left + c] = true;
      }
    }
    for (int row = 0; row < model_.rows; ++row) {
      for (int column = 0; column < model_.columns; ++column) {
        if (covered[row][column]) continue;
        ASSERT_EQ(model_.cells[row][column].glyph, U' ') << "row " << row << " column " << column;
        ASSERT_EQ(model_.cells[row][column].sgr, marginSgr)
            << "row " << row << " column " << column;
      }
    }
    EXPECT_EQ(model_.errors, std::vector<std::string>{});
  }

  // A screen whose every row differs from the others.
  void FillWithPattern() {
    for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
      screen_.video.cell[i] =
          Cell{static_cast<uint8_t>('A' + (i / kScreenColumns) % 26), static_cast<uint8_t>(0x1E)};
    }
  }

  // What the back end wrote since the last call.
  std::string Output() { return reader_->TakeWritten(slave_); }
  // Presents and, as the program's wait does, sends the rest of the update
  // until the terminal has taken it all.
  void PresentAll() {
    backend_->Present(screen_);
    while (backend_->SendUnsent()) usleep(1000);
  }
  std::string PresentAndShow() {
    PresentAll();
    std::string out = Output();
    model_.Feed(out);
    return out;
  }
  void ExpectModelShowsScreen() {
    for (int r = 0; r < kScreenRows; ++r) {
      for (int c = 0; c < kScreenColumns; ++c) {
        ASSERT_EQ(model_.cells[r][c].glyph, Cp437ToUnicode(CellAt(screen_, r, c).ch))
            << "row " << r << " column " << c;
      }
    }
    EXPECT_EQ(model_.errors, std::vector<std::string>{});
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<PtyReader> reader_;
  std::unique_ptr<ScreenBackend> backend_;
  TextScreen screen_;
  TerminalModel model_;
};

TEST(Cp437Test, GlyphsOfControlCodesAndGraphics) {
  struct Case {
    uint8_t ch;
    char32_t glyph;
  };
  const Case cases[] = {
      {0x00, U' '},      {0x07, U'\u2022'}, {0x0A, U'\u25D9'}, {0x1B, U'\u2190'},
      {'A', U'A'},       {0x7F, U'\u2302'}, {0x9B, U'\u00A2'}, {0xB0, U'\u2591'},
      {0xC4, U'\u2500'}, {0xDB, U'\u2588'}, {0xE1, U'\u00DF'}, {0xFF, U'\u00A0'},
  };
  for (const Case& c : cases) EXPECT_EQ(Cp437ToUnicode(c.ch), c.glyph) << int(c.ch);
  EXPECT_EQ(Cp437ToUtf8("\xC4"
                        "a\xDB"),
            "\u2500a\u2588");
}

// Names as the screen shows them: each character one cell, its own glyph
// where the code page has one, the small square where it has none and for
// every byte that is not UTF-8, "?" for a character that is unsafe to show.
struct NameCase {
  std::string name;      // as it came from the far end or the disk
  std::u32string shown;  // the glyphs of its cells
};
const NameCase kNameCases[] = {
    {"REPORT-2024-01.txt", U"REPORT-2024-01.txt"},
    {"Café menu.txt", U"Café menu.txt"},
    {"é.ü", U"é.ü"},
    {"Straße £5 ñ ¿Ç¥½", U"Straße £5 ñ ¿Ç¥½"},
    {"Cafe\u0301 U\u0308ber.txt", U"Café Über.txt"},  // decomposed accents join their letter
    {"x\u0301\u0308.txt", U"x■■.txt"},                // accents with no such glyph
    {"π Σ Ω µ ±≤∞", U"π Σ Ω µ ±≤∞"},
    {"╔═╗║░▓", U"╔═╗║░▓"},
    {"§ 12 ¶ ↑.txt", U"§ 12 ¶ ↑.txt"},  // glyphs that share the control codes
    {"日本語ファイル.txt", U"■■■■■■■.txt"},
    {"😀 party.png", U"■ party.png"},
    {"Ω\u20AC", U"Ω■"},  // the euro sign: none in the code page
    {"a\xFF"
     "b\x80"
     "c",
     U"a■b■c"},                 // bytes that start no character
    {"cut\xE6\x97", U"cut■■"},  // a character cut at the end
    {"\xE6\x97"
     "x",
     U"■■x"},                                                // ... or in the middle
    {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80", U"■■■■■■■■■"},  // overlong, surrogate, past U+10FFFF
    // What would reorder, hide or break the line on the terminal.
    {"invoice\u202Efdp.sh", U"invoice?fdp.sh"},
    {"\u200E\u200F\u202A\u2066\u2069|\u200B\u200C\u200D\uFEFF|\u2028\u2029", U"?????|????|??"},
    {"c1\xC2\x85\xC2\x9B\xC2\x80\xC2\x9F.txt", U"c1????.txt"},
    {"\u00A0\u2010\u202F\u206A", U"\u00A0■■■"},  // their neighbours have no glyph
};

TEST(Cp437Test, Utf8NamesTakeOneCellPerCharacter) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    const std::string cells = Utf8ToCp437(c.name);
    std::u32string shown;
    for (char ch : cells) shown += Cp437ToUnicode(static_cast<uint8_t>(ch));
    EXPECT_EQ(shown, c.shown);
  }
  // Control characters keep their codes: the writer decides what they do.
  EXPECT_EQ(Utf8ToCp437("a\a\r\n\x1b\x7f"), "a\a\r\n\x1b\x7f");
  // Every glyph of the code page comes back as its own code.
  for (int code = 1; code < 256; ++code) {
    std::string glyph;
    AppendUtf8(glyph, Cp437ToUnicode(static_cast<uint8_t>(code)));
    EXPECT_EQ(static_cast<uint8_t>(Utf8ToCp437(glyph).at(0)), code) << code;
  }
  EXPECT_EQ(UnicodeToCp437(U'\u4E00'), kNoGlyph);
}

// What the user sees of those names on a UTF-8 terminal, and on an ASCII
// one (a non-UTF-8 locale), where only ASCII stand-ins may arrive.
TEST_F(TerminalBackendTest, NamesShowAsTheirCharactersOnTheTerminal) {
  const auto drawNames = [&] {
    for (size_t i = 0; i < std::size(kNameCases); ++i) {
      const std::string cells = Utf8ToCp437(kNameCases[i].name);
      for (size_t c = 0; c < cells.size(); ++c)
        CellAt(screen_, static_cast<int>(i), static_cast<int>(c)) =
            Cell{static_cast<uint8_t>(cells[c]), 0x07};
    }
  };
  const auto shownRow = [&](size_t row, size_t length) {
    std::u32string shown;
    for (size_t c = 0; c < length; ++c) shown += model_.cells[row][c].glyph;
    return shown;
  };
  Make(false);
  drawNames();
  PresentAndShow();
  for (size_t i = 0; i < std::size(kNameCases); ++i)
    EXPECT_EQ(shownRow(i, kNameCases[i].shown.size() + 1), kNameCases[i].shown + U" ")
        << kNameCases[i].name;
  EXPECT_EQ(model_.errors, std::vector<std::string>{});
  backend_.reset();
  Output();

  TerminalOptions ascii;
  ascii.ascii = true;
  Make(ascii);
  model_ = TerminalModel{};
  std::string out = PresentAndShow();
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
  EXPECT_EQ(shownRow(1, 13), U"Caf? menu.txt");
  EXPECT_EQ(shownRow(7, 6), U"+=+|.%");
  EXPECT_EQ(shownRow(9, 11), U"#######.txt");
  EXPECT_EQ(shownRow(12, 5), U"a#b#c");
  EXPECT_EQ(model_.errors, std::vector<std::string>{});
}

TEST_F(TerminalBackendTest, NothingIsWrittenBeforeTheFirstPresent) {
  Make(true);
  EXPECT_EQ(Output(), "");
  backend_->Shutdown();
  EXPECT_EQ(Output(), "");
}

TEST_F(TerminalBackendTest, EveryByteOfTheBufferShowsAsItsGlyphAndNeverAsControl) {
  Make(true);
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    screen_.video.cell[i] = Cell{static_cast<uint8_t>(i % 256), static_cast<uint8_t>(i * 7 % 256)};
  }
  PresentAndShow();
  EXPECT_TRUE(model_.alternate);
  EXPECT_FALSE(model_.autowrap);  // the last cell must not scroll the screen
  ExpectModelShowsScreen();
}

TEST_F(TerminalBackendTest, OnlyChangedCellsAreSentAndAnUnchangedScreenCostsNothing) {
  Make(true);
  ClearScreen(screen_);
  PresentAndShow();
  EXPECT_EQ(PresentAndShow(), "");
  CellAt(screen_, 3, 10) = Cell{'x', 0x07};
  CellAt(screen_, 3, 11) = Cell{'y', 0x07};
  CellAt(screen_, 24, 79) = Cell{0x1B, 0x07};  // an ESC from the line
  std::string out = PresentAndShow();
  EXPECT_LT(out.size(), 40u) << out;
  ExpectModelShowsScreen();
}

TEST_F(TerminalBackendTest, AttributesGoThroughThePaletteToTrueColour) {
  Make(true);
  ClearScreen(screen_);
  CellAt(screen_, 0, 0) = Cell{'L', 0x21};
  PresentAndShow();
  EXPECT_EQ(model_.cells[0][0].sgr, "0;38;2;0;0;170;48;2;0;170;0");
  // Reprogrammed registers recolour the cells already on the screen.
  SetPaletteRegister(screen_, 1, 36);
  SetPaletteRegister(screen_, 2, 32);
  PresentAndShow();
  EXPECT_EQ(model_.cells[0][0].sgr, "0;38;2;255;0;0;48;2;85;0;0");
  CellAt(screen_, 0, 1) = Cell{'B', 0x8F};  // blink bit
  PresentAndShow();
  EXPECT_EQ(model_.cells[0][1].sgr, "0;38;2;255;255;255;48;2;0;0;0;5");
  ExpectModelShowsScreen();
}

TEST_F(TerminalBackendTest, WithoutTrueColourTheNearestOfSixteenColoursIsUsed) {
  Make(false);
  ClearScreen(screen_);
  CellAt(screen_, 0, 0) = Cell{'Y', 0x4E};  // yellow on red
  CellAt(screen_, 0, 1) = Cell{'g', 0x18};  // dark grey on blue
  PresentAndShow();
  EXPECT_EQ(model_.cells[0][0].sgr, "0;93;41");
  EXPECT_EQ(model_.cells[0][1].sgr, "0;90;44");
}

// NO_COLOR: not one colour code, whatever the attributes and the palette.
TEST_F(TerminalBackendTest, DefaultColoursUseOnlyBoldReverseAndHidden) {
  TerminalOptions options;
  options.defaultColours = true;
  Make(options);
  ClearScreen(screen_);
  SetPaletteRegister(screen_, 1, 36);
  const Cell cells[] = {{'n', 0x07}, {'b', 0x0F}, {'r', 0x70}, {'s', 0x00},
                        {'f', 0x77}, {'y', 0x4E}, {'k', 0x8F}};
  const char* const expected[] = {"0", "0;1", "0;7", "0;8", "0;7;8", "0;1;7", "0;1;5"};
  for (size_t i = 0; i < std::size(cells); ++i) CellAt(screen_, 0, static_cast<int>(i)) = cells[i];
  const std::string out = PresentAndShow();
  for (size_t i = 0; i < std::size(cells); ++i) {
    EXPECT_EQ(model_.cells[0][i].sgr, expected[i]) << cells[i].ch;
  }
  EXPECT_EQ(out.find("38;"), std::string::npos);
  EXPECT_EQ(out.find("48;"), std::string::npos);
  for (size_t at = out.find("\x1b["); at != std::string::npos; at = out.find("\x1b[", at + 1)) {
    const size_t end = out.find_first_of("ABCDHJKfhlmr", at + 2);
    if (end == std::string::npos || out[end] != 'm') continue;
    for (const char* colour : {";3", ";4", ";9", ";10"}) {
      EXPECT_EQ(out.substr(at, end - at).find(colour), std::string::npos)
          << out.substr(at, end - at);
    }
  }
  ExpectModelShowsScreen();
}

TEST_F(TerminalBackendTest, TextStaysReadableWhenTwoPaletteColoursMeetOnOneStandardColour) {
  Make(false);
  ClearScreen(screen_);
  // The status window's palette: full red labels on dark red, and the
  // panels' insides, whose text colour equals their background on purpose.
  SetPaletteRegister(screen_, 1, 36);
  SetPaletteRegister(screen_, 2, 32);
  CellAt(screen_, 0, 0) = Cell{'L', 0x21};
  CellAt(screen_, 0, 1) = Cell{' ', 0x22};
  PresentAndShow();
  EXPECT_EQ(model_.cells[0][0].sgr, "0;91;41");
  EXPECT_EQ(model_.cells[0][1].sgr, "0;31;41");
}

TEST(EgaColourTest, SixBitValuesAndTheirNearestStandardColour) {
  struct Case {
    uint8_t value;
    Rgb rgb;
    int nearest;
  };
  const Case cases[] = {
      {0, {0, 0, 0}, 0},         {1, {0, 0, 170}, 1},   {20, {170, 85, 0}, 6},
      {7, {170, 170, 170}, 7},   {56, {85, 85, 85}, 8}, {62, {255, 255, 85}, 14},
      {63, {255, 255, 255}, 15}, {36, {255, 0, 0}, 4},  {32, {85, 0, 0}, 4},
      {13, {170, 0, 255}, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EgaColour(c.value), c.rgb) << int(c.value);
    EXPECT_EQ(NearestStandardColour(c.value), c.nearest) << int(c.value);
  }
}

TEST_F(TerminalBackendTest, CursorShapeHidesOrShowsTheCursorAtItsPosition) {
  Make(true);
  ClearScreen(screen_);
  SetCursorShape(screen_, kCursorHidden);
  PresentAndShow();
  EXPECT_FALSE(model_.cursorVisible);
  SetWindow(screen_, 10, 5, 70, 20);
  MoveCursor(screen_, 3, 2);
  SetCursorShape(screen_, kCursorNormal);
  PresentAndShow();
  EXPECT_TRUE(model_.cursorVisible);
  EXPECT_EQ(model_.row, 5);      // window row 2 of a window from row 5
  EXPECT_EQ(model_.column, 11);  // window column 3 of a window from column 10
}

TEST_F(TerminalBackendTest, BellsSoundOnceAndShutdownHandsTheTerminalBack) {
  Make(true);
  ClearScreen(screen_);
  SetCursorShape(screen_, kCursorHidden);
  WriteText(screen_, "\a\a\a");
  PresentAndShow();
  EXPECT_EQ(model_.bells, 1);
  EXPECT_EQ(screen_.pendingBells, 0);
  WriteChar(screen_, 7);  // the exit routine's bell, after the last redraw
  backend_->Shutdown();
  model_.Feed(Output());
  EXPECT_FALSE(model_.alternate);
  EXPECT_TRUE(model_.cursorVisible);
  EXPECT_TRUE(model_.autowrap);
  EXPECT_EQ(model_.sgr, "0");
  EXPECT_EQ(model_.bells, 2);
  backend_->Shutdown();
  EXPECT_EQ(Output(), "");
  EXPECT_EQ(model_.errors, std::vector<std::string>{});
}

// A terminal that reads nothing never holds the program up: updates are
// skipped while it is full, and once it reads again it gets everything it
// missed and then the screen as it is now, without a cut sequence.
TEST(StalledTerminalTest, NothingWaitsAndTheTerminalCatchesUpWithTheScreen) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  winsize size{};
  size.ws_row = kScreenRows;
  size.ws_col = kScreenColumns;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  auto backend = MakeTerminalBackend(slave, true);
  TextScreen screen;
  // Every cell changes in every update: far more than a terminal holds.
  constexpr int kUpdates = 300;
  for (int update = 0; update < kUpdates; ++update) {
    for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
      screen.video.cell[i] = Cell{static_cast<uint8_t>('A' + (i + update) % 26),
                                  static_cast<uint8_t>(0x10 + (i + update) % 7)};
    }
    backend->Present(screen);  // a blocking write would never come back
  }
  EXPECT_TRUE(backend->SendUnsent()) << "the terminal took every update";

  // The terminal reads again; the program's waits go on presenting until
  // the terminal shows the screen (thirty seconds at most).
  auto showsScreen = [&screen](const std::string& out) {
    TerminalModel model;
    model.Feed(out);
    for (int r = 0; r < kScreenRows; ++r) {
      for (int c = 0; c < kScreenColumns; ++c) {
        if (model.cells[r][c].glyph != Cp437ToUnicode(CellAt(screen, r, c).ch)) return false;
      }
    }
    return true;
  };
  auto reader = std::make_unique<PtyReader>(master);
  for (int waited = 0; waited < 3000; ++waited) {
    backend->Present(screen);
    backend->SendUnsent();
    if (showsScreen(reader->Peek())) break;
    usleep(10000);
  }
  const std::string shown = reader->TakeWritten(slave);
  reader.reset();
  // Far fewer updates than were asked for reached the terminal.
  EXPECT_LT(shown.size(), static_cast<size_t>(kUpdates / 4) * kScreenRows * kScreenColumns * 20);
  TerminalModel model;
  model.Feed(shown);
  EXPECT_TRUE(model.alternate);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      ASSERT_EQ(model.cells[r][c].glyph, Cp437ToUnicode(CellAt(screen, r, c).ch))
          << "row " << r << " column " << c;
    }
  }
  EXPECT_EQ(model.errors, std::vector<std::string>{});
  backend.reset();
  close(master);
  close(slave);
}

// Forks a program that takes the terminal over (keyboard mode and screen)
// and then runs `body` with the back end and its screen. The child starts
// with Ctrl-Z at its default, as under a shell with job control, whatever
// the test runner itself ignores.
template <typename Body>
pid_t StartProgramOn(int slave, Body body) {
  pid_t child = fork();
  if (child == 0) {
    // Job control as under a shell: a runner may ignore Ctrl-Z. A handler
    // of ours that an earlier test installed in this process stays.
    struct sigaction suspend {};
    sigaction(SIGTSTP, nullptr, &suspend);
    if (suspend.sa_handler == SIG_IGN) signal(SIGTSTP, SIG_DFL);
    auto keyboard = MakeTerminalKeyboard(slave);
    auto backend = MakeTerminalBackend(slave, true);
    TextScreen screen;
    body(*backend, screen);
    _exit(0);
  }
  return child;
}

// A crash leaves the terminal usable: screen handed back, typing mode as
// it was, and the process still dies of its signal.
TEST(CrashRestoreTest, FatalSignalsRestoreTheTerminalBeforeTheyTakeEffect) {
  for (int signo : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL}) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    pid_t child = StartProgramOn(slave, [signo](ScreenBackend& backend, TextScreen& screen) {
      SetCursorShape(screen, kCursorHidden);
      backend.Present(screen);
      raise(signo);
    });
    ASSERT_GE(child, 0);
    // Started after the fork: the child must not inherit a running thread.
    auto reader = std::make_unique<PtyReader>(master);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "signal " << signo;
#ifndef UNDER_ADDRESS_SANITIZER  // its own handler ends the process differently
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signo) << "signal " << signo;
#endif
    TerminalModel model;
    model.Feed(reader->TakeWritten(slave));
    reader.reset();
    EXPECT_FALSE(model.alternate) << "signal " << signo;
    EXPECT_TRUE(model.cursorVisible) << "signal " << signo;
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "signal " << signo;
    EXPECT_EQ(after.c_iflag, before.c_iflag) << "signal " << signo;
    close(master);
    close(slave);
  }
}

// Ctrl-Z hands the terminal back to the shell while the program is
// stopped; after fg the program's mode and its whole screen come back.
// Every step waits for what it checks, never for a time.
TEST(SuspendTest, StoppedProgramLeavesTheTerminalAndRedrawsWhenContinued) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  termios before{};
  ASSERT_EQ(tcgetattr(slave, &before), 0);
  pid_t child = StartProgramOn(slave, [](ScreenBackend& backend, TextScreen& screen) {
    // A group of its own, whose parent stands outside it: the kernel
    // discards a stop signal sent to an orphaned group, as a test runner's
    // may be.
    setpgid(0, 0);
    WriteText(screen, "MARKER");
    for (;;) {  // redraws as the program's waits do, until killed
      backend.Present(screen);
      usleep(10000);
    }
  });
  ASSERT_GE(child, 0);
  struct KillAtEnd {
    pid_t pid;
    ~KillAtEnd() {
      if (pid <= 0) return;
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  } killAtEnd{child};
  auto reader = std::make_unique<PtyReader>(master);
  std::string first = reader->TakeThrough("MARKER");
  ASSERT_NE(first, "") << "the screen never came";

  kill(child, SIGTSTP);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, WUNTRACED), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  TerminalModel model;
  std::string left = reader->TakeThrough("\x1b[?1049l");
  ASSERT_NE(left, "") << "the terminal was not handed back";
  model.Feed(first + left);
  EXPECT_FALSE(model.alternate);
  EXPECT_TRUE(model.cursorVisible);
  termios stopped{};
  tcgetattr(slave, &stopped);
  EXPECT_EQ(stopped.c_lflag, before.c_lflag);

  kill(child, SIGCONT);
  std::string resumed = reader->TakeThrough("MARKER");
  ASSERT_NE(resumed, "") << "screen not drawn again";
  model.Feed(resumed);
  EXPECT_TRUE(model.alternate);
  EXPECT_EQ(model.errors, std::vector<std::string>{});
  termios running{};
  tcgetattr(slave, &running);
  EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u);

  reader.reset();
  close(master);
  close(slave);
}

}  // namespace
}  // namespace quorlink

namespace quorlink {
namespace {

TEST(TerminalLayoutTest, CentredOnLargerTerminalsAndOneRowShortOnTwentyFour) {
  TerminalLayout same = LayoutFor(25, 80, 23);
  EXPECT_TRUE(same.fits);
  EXPECT_EQ(same.left, 0);
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(same.rowOf[r], r);

  TerminalLayout big = LayoutFor(40, 120, 23);
  EXPECT_TRUE(big.fits);
  EXPECT_EQ(big.left, 20);
  for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(big.rowOf[r], 7 + r);

  TerminalLayout short24 = LayoutFor(24, 81, 23);
  EXPECT_TRUE(short24.fits);
  EXPECT_EQ(short24.left, 0);
  for (int r = 0; r < 23; ++r) EXPECT_EQ(short24.rowOf[r], r);
  EXPECT_EQ(short24.rowOf[23], -1);
  EXPECT_EQ(short24.rowOf[24], 23);  // the bottom bar stays on the last row

  for (auto [rows, columns] : {std::pair{23, 80}, {24, 79}, {20, 60}, {50, 40}}) {
    TerminalLayout small = LayoutFor(rows, columns, 23);
    EXPECT_FALSE(small.fits) << columns << "x" << rows;
    for (int r = 0; r < kScreenRows; ++r) EXPECT_EQ(small.rowOf[r], -1);
  }
  // An unknown size (a pseudo-terminal nobody sized) is taken as 80x25.
  EXPECT_TRUE(LayoutFor(0, 0, 23).fits);
  EXPECT_EQ(LayoutFor(0, 0, 23).rowOf[24], 24);
}

TEST_F(TerminalBackendTest, LargerTerminalShowsTheScreenCentredOnTheMarginColour) {
  SetSize(40, 120);
  model_.Resize(40, 120, U'?');
  TerminalOptions options;
  options.marginAttr = 0x0B;
  Make(options);
  FillWithPattern();
  CellAt(screen_, 3, 3).attr = 0x0B;  // a cell in the margin's attribute, for its colours
  PresentAndShow();
  ExpectModelShowsScreenAt(LayoutFor(40, 120, -1), model_.cells[7 + 3][20 + 3].sgr);
}

TEST_F(TerminalBackendTest, TwentyFourRowsLeaveOutTheSpareRow) {
  SetSize(24, 80);
  model_.Resize(24, 80, U'?');
  TerminalOptions options;
  options.spareRow = 23;
  Make(options);
  FillWithPattern();
  PresentAndShow();
  ExpectModelShowsScreenAt(LayoutFor(24, 80, 23), "");
  EXPECT_EQ(model_.cells[23][0].glyph, U'Y');  // screen row 24 (from 0), the bottom bar
  // A change in the spare row sends nothing.
  CellAt(screen_, 23, 5).ch = 'z';
  EXPECT_EQ(PresentAndShow(), "");
}

TEST_F(TerminalBackendTest, ResizeRedrawsTheWholeScreenInTheNewGeometry) {
  SetSize(25, 80);
  Make(TerminalOptions{});
  FillWithPattern();
  PresentAndShow();
  ExpectModelShowsScreenAt(LayoutFor(25, 80, -1), "");
  std::string marginSgr = model_.cells[0][0].sgr;
  for (auto [rows, columns] : {std::pair{40, 120}, {24, 100}, {30, 80}, {25, 80}}) {
    SetSize(rows, columns);
    model_.Resize(rows, columns, U'@');  // what the terminal showed before is garbage now
    raise(SIGWINCH);
    PresentAndShow();
    std::string label = std::to_string(columns) + "x" + std::to_string(rows);
    SCOPED_TRACE(label);
    // No cell keeps its old glyph: the margin is cleared, the screen redrawn.
    TerminalLayout layout = LayoutFor(rows, columns, -1);
    for (int row = 0; row < rows; ++row) {
      for (int column = 0; column < columns; ++column) {
        ASSERT_NE(model_.cells[row][column].glyph, U'@') << "row " << row << " column " << column;
      }
    }
    EXPECT_EQ(model_.errors, std::vector<std::string>{});
    for (int r = 0; r < kScreenRows; ++r) {
      if (layout.rowOf[r] < 0) continue;
      ASSERT_EQ(model_.cells[layout.rowOf[r]][layout.left].glyph, U'A' + r % 26) << r;
    }
  }
  // Without a resize nothing more is sent.
  EXPECT_EQ(PresentAndShow(), "");
}

TEST_F(TerminalBackendTest, TooSmallATerminalAsksToBeEnlargedUntilItIs) {
  SetSize(25, 80);
  Make(TerminalOptions{});
  FillWithPattern();
  PresentAndShow();
  SetSize(20, 60);
  model_.Resize(20, 60, U'@');
  raise(SIGWINCH);
  PresentAndShow();
  std::string row10;
  for (const auto& cell : model_.cells[10]) row10 += static_cast<char>(cell.glyph);
  EXPECT_NE(row10.find("Make the terminal at least 80x24"), std::string::npos) << row10;
  for (int row = 0; row < 20; ++row) {
    for (int column = 0; column < 60; ++column) ASSERT_NE(model_.cells[row][column].glyph, U'@');
  }
  // Changes to the screen meanwhile are not drawn, and come with the redraw.
  CellAt(screen_, 0, 0).ch = 'z';
  EXPECT_EQ(PresentAndShow(), "");
  SetSize(25, 80);
  model_.Resize(25, 80, U'@');
  raise(SIGWINCH);
  PresentAndShow();
  ExpectModelShowsScreenAt(LayoutFor(25, 80, -1), "");
}

TEST_F(TerminalBackendTest, AsciiTerminalGetsOnlyAsciiStandIns) {
  TerminalOptions options;
  options.ascii = true;
  Make(options);
  for (int i = 0; i < kScreenRows * kScreenColumns; ++i) {
    screen_.video.cell[i] = Cell{static_cast<uint8_t>(i % 256), 0x07};
  }
  std::string out = PresentAndShow();
  for (unsigned char c : out) ASSERT_LT(c, 0x80);
  for (int r = 0; r < kScreenRows; ++r) {
    for (int c = 0; c < kScreenColumns; ++c) {
      ASSERT_EQ(model_.cells[r][c].glyph,
                static_cast<char32_t>(AsciiStandIn(CellAt(screen_, r, c).ch)));
    }
  }
  EXPECT_EQ(model_.errors, std::vector<std::string>{});
}

TEST(Cp437Test, AsciiStandInsKeepTheWindowReadable) {
  struct Case {
    uint8_t ch;
    char ascii;
  };
  const Case cases[] = {
      {'A', 'A'},  {' ', ' '},  {0x00, ' '}, {0xB0, '.'}, {0xB1, ':'}, {0xB2, '%'},
      {0xDB, '#'}, {0xC4, '-'}, {0xB3, '|'}, {0xDA, '+'}, {0xC0, '+'}, {0xCD, '='},
      {0x1B, '?'}, {0x07, '?'}, {0x7F, '?'}, {0x82, '?'},
  };
  for (const Case& c : cases) EXPECT_EQ(AsciiStandIn(c.ch), c.ascii) << int(c.ch);
  for (int ch = 0; ch < 256; ++ch) {
    char a = AsciiStandIn(static_cast<uint8_t>(ch));
    EXPECT_TRUE(a >= 0x20 && a < 0x7F) << ch;
  }
}

}  // namespace
}  // namespace quorlink
