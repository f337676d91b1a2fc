#include "platform/terminal_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/cp437.h"
#include "platform/stop_signals.h"
#include "platform/terminal_restore.h"
#include "platform/write_all.h"

namespace quorlink {

namespace {

// Alternate screen (saving the cursor), no autowrap so that the last
// column of the last row does not scroll, colours reset, screen cleared.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?7l\x1b[0m\x1b[H\x1b[2J";
// Colours reset, cursor shown, autowrap back, main screen and cursor back.
constexpr char kLeave[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
// Back to the alternate screen after a suspension; the redraw follows.
constexpr char kResume[] = "\x1b[?1049h\x1b[?7l";

// The ANSI colour number (0-7 plus bright) of a PC colour 0-15: the PC
// order is blue, green, red in bits 0-2, ANSI has red, green, blue.
int AnsiOfPc(int pc) {
  int base = ((pc & 1) << 2) | (pc & 2) | ((pc & 4) >> 2);
  return (pc & 8) ? base + 8 : base;
}

void AppendNumber(std::string& out, int value) { out += std::to_string(value); }

volatile sig_atomic_t g_resized = 0;

void OnResize(int) { g_resized = 1; }

bool TakeResize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

constexpr std::string_view kTooSmall = "Make the terminal at least 80x24";

// Without a descriptor of its own the writer looks for room first and
// writes no more than a terminal that has any room at all takes at once.
constexpr size_t kBlockingChunk = 256;

// At the end the hand-back sequence is waited for while the terminal takes
// anything at all, a second at most once a stop signal came.
constexpr int kShutdownStallMs = 5000;
constexpr int kStoppingStallMs = 1000;

class TerminalBackend : public ScreenBackend {
 public:
  TerminalBackend(int fd, const TerminalOptions& options)
      : fd_(fd),
        outFd_(OpenTerminalNonBlocking(fd)),
        trueColour_(options.trueColour),
        options_(options) {}
  ~TerminalBackend() override {
    Shutdown();
    if (outFd_ >= 0) close(outFd_);
  }

  bool IsTerminal() const override { return true; }

  void Present(TextScreen& screen) override {
    lastScreen_ = &screen;
    if (broken_) {
      screen.pendingBells = 0;
      return;
    }
    // A terminal that has not taken the last update gets no new one: what
    // is drawn next starts from what it will show once the rest arrives.
    if (!unsent_.empty() && !SendSome()) return;
    out_.clear();
    if (!active_) Enter();
    // Both are taken: a resize while suspended needs only the one redraw.
    bool resumed = TakeRedrawRequest();
    if (TakeResize() || resumed) {
      ReadLayout();
      ForgetShownState();
    }
    if (std::memcmp(shownPalette_, screen.palette, sizeof shownPalette_) != 0) {
      std::memcpy(shownPalette_, screen.palette, sizeof shownPalette_);
      fullRedraw_ = true;
      attr_ = -1;
    }
    if (fullRedraw_) ClearAround();
    if (layout_.fits) {
      DrawChangedCells(screen);
      PlaceCursor(screen);
    }
    if (screen.pendingBells > 0) out_ += '\a';  // bells that come together sound once
    screen.pendingBells = 0;
    unsent_ = std::move(out_);
    unsentFrom_ = 0;
    SendSome();
  }

  bool SendUnsent() override { return !broken_ && !SendSome(); }

  void Shutdown() override {
    if (!active_) return;
    active_ = false;
    sigaction(SIGWINCH, &previousResize_, nullptr);
    ForgetScreenReset();
    // The rest of the last update first: a sequence cut in two would
    // swallow the start of the hand-back.
    unsent_.erase(0, unsentFrom_);
    unsentFrom_ = 0;
    unsent_.append(kLeave, sizeof kLeave - 1);
    if (lastScreen_ != nullptr && lastScreen_->pendingBells > 0) {
      unsent_ += '\a';
      lastScreen_->pendingBells = 0;
    }
    SendWaiting();
  }

 private:
  void Enter() {
    active_ = true;
    struct sigaction resize {};
    resize.sa_handler = OnResize;
    sigemptyset(&resize.sa_mask);
    resize.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &resize, &previousResize_);
    g_resized = 0;
    ReadLayout();
    ForgetShownState();
    out_ += kEnter;
    RememberScreenReset(fd_, kLeave, sizeof kLeave - 1, kResume, sizeof kResume - 1);
  }

  void ReadLayout() {
    winsize size{};
    if (ioctl(fd_, TIOCGWINSZ, &size) != 0) size = winsize{};
    layout_ = LayoutFor(size.ws_row, size.ws_col, options_.spareRow);
  }

  // Before a full redraw: the whole terminal in the margin's colour, and
  // on a terminal too small for the screen, the request to enlarge it.
  void ClearAround() {
    SetAttribute(options_.marginAttr);
    out_ += "\x1b[2J";
    if (layout_.fits) return;
    int row = layout_.rows / 2;
    int column = std::max(0, (layout_.columns - static_cast<int>(kTooSmall.size())) / 2);
    row_ = column_ = -1;
    MoveTo(row, column);
    out_ += kTooSmall.substr(0, static_cast<size_t>(std::max(0, layout_.columns - column)));
    row_ = column_ = -1;
    fullRedraw_ = false;
  }

  // Nothing is known about what the terminal shows: everything is sent.
  void ForgetShownState() {
    fullRedraw_ = true;
    cursorVisible_ = -1;
    row_ = column_ = -1;
    attr_ = -1;
  }

  void DrawChangedCells(const TextScreen& screen) {
    for (int row = 0; row < kScreenRows; ++row) {
      int terminalRow = layout_.rowOf[row];
      if (terminalRow < 0) continue;
      const Cell* now = &screen.video.cell[row * kScreenColumns];
      Cell* shown = &shown_.cell[row * kScreenColumns];
      if (!fullRedraw_ && std::memcmp(now, shown, sizeof(Cell) * kScreenColumns) == 0) continue;
      for (int column = 0; column < kScreenColumns; ++column) {
        if (!fullRedraw_ && now[column].ch == shown[column].ch &&
            now[column].attr == shown[column].attr) {
          continue;
        }
        int terminalColumn = layout_.left + column;
        MoveTo(terminalRow, terminalColumn);
        SetAttribute(now[column].attr);
        if (options_.ascii) {
          out_ += AsciiStandIn(now[column].ch);
        } else {
          AppendUtf8(out_, Cp437ToUnicode(now[column].ch));
        }
        shown[column] = now[column];
        // Without autowrap the cursor stays on the last column.
        column_ = terminalColumn + 1 < layout_.columns ? terminalColumn + 1 : -1;
      }
    }
    fullRedraw_ = false;
  }

  void PlaceCursor(const TextScreen& screen) {
    int visible = (screen.cursorShape & kCursorHidden) ? 0 : 1;
    if (visible) {
      int row = screen.windowTop + screen.cursorRow - 2;
      int column = screen.windowLeft + screen.cursorColumn - 2;
      if (row >= 0 && row < kScreenRows && column >= 0 && column < kScreenColumns &&
          layout_.rowOf[row] >= 0) {
        MoveTo(layout_.rowOf[row], layout_.left + column);
      }
    }
    if (visible != cursorVisible_) {
      out_ += visible ? "\x1b[?25h" : "\x1b[?25l";
      cursorVisible_ = visible;
    }
  }

  void MoveTo(int row, int column) {
    if (row == row_ && column == column_) return;
    out_ += "\x1b[";
    AppendNumber(out_, row + 1);
    out_ += ';';
    AppendNumber(out_, column + 1);
    out_ += 'H';
    row_ = row;
    column_ = column;
  }

  void SetAttribute(uint8_t attr) {
    if (attr == attr_) return;
    attr_ = attr;
    uint8_t fg = shownPalette_[attr & 0x0F];
    uint8_t bg = shownPalette_[(attr >> 4) & 0x07];
    out_ += "\x1b[0";
    if (options_.defaultColours) {
      // Text as bright as its background (a frame's blocks, a shadow)
      // shows as a solid cell of the background: the glyph hidden.
      const int text = attr & 0x07, background = (attr >> 4) & 0x07;
      if (attr & 0x08) out_ += ";1";
      if (background != 0) out_ += ";7";
      if (text == background) out_ += ";8";
    } else if (trueColour_) {
      AppendRgb(";38;2;", EgaColour(fg));
      AppendRgb(";48;2;", EgaColour(bg));
    } else {
      int ansiFg = AnsiOfPc(NearestStandardColour(fg));
      int ansiBg = AnsiOfPc(NearestStandardColour(bg));
      // Two palette colours that differ (full red on dark red) can fall on
      // one standard colour; the text then takes the other brightness so
      // that it stays readable.
      if (ansiFg == ansiBg && fg != bg) ansiFg ^= 8;
      out_ += ';';
      AppendNumber(out_, ansiFg < 8 ? 30 + ansiFg : 90 + ansiFg - 8);
      out_ += ';';
      AppendNumber(out_, ansiBg < 8 ? 40 + ansiBg : 100 + ansiBg - 8);
    }
    if (attr & 0x80) out_ += ";5";
    out_ += 'm';
  }

  void AppendRgb(const char* prefix, Rgb c) {
    out_ += prefix;
    AppendNumber(out_, c.r);
    out_ += ';';
    AppendNumber(out_, c.g);
    out_ += ';';
    AppendNumber(out_, c.b);
  }

  // Writes what the terminal takes now without waiting; true when nothing
  // is left. A terminal that has gone away (EIO after a hang-up) is given
  // up on instead of being retried forever.
  bool SendSome() {
    while (unsentFrom_ < unsent_.size() && !broken_) {
      size_t left = unsent_.size() - unsentFrom_;
      int fd = outFd_;
      if (fd < 0) {
        pollfd p{fd_, POLLOUT, 0};
        if (poll(&p, 1, 0) <= 0 || (p.revents & POLLOUT) == 0) break;
        fd = fd_;
        left = std::min(left, kBlockingChunk);
      }
      ssize_t n = write(fd, unsent_.data() + unsentFrom_, left);
      if (n > 0) {
        unsentFrom_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        broken_ = true;
        ForgetScreenReset();
      }
    }
    if (unsentFrom_ < unsent_.size() && !broken_) return false;
    unsent_.clear();
    unsentFrom_ = 0;
    return true;
  }

  // Waits for the terminal to take everything, while it takes anything.
  void SendWaiting() {
    int stalledMs = 0;
    while (!SendSome()) {
      if (stalledMs >= (StopSignalPending() ? kStoppingStallMs : kShutdownStallMs)) break;
      size_t before = unsentFrom_;
      pollfd p{outFd_ >= 0 ? outFd_ : fd_, POLLOUT, 0};
      poll(&p, 1, 100);
      SendSome();
      stalledMs = unsentFrom_ == before && !unsent_.empty() ? stalledMs + 100 : 0;
    }
    unsent_.clear();
    unsentFrom_ = 0;
  }

  int fd_;
  int outFd_;  // fd_'s terminal opened again without blocking, or -1
  bool trueColour_;
  TerminalOptions options_;
  TerminalLayout layout_ = LayoutFor(0, 0, -1);
  struct sigaction previousResize_ {};
  bool active_ = false;
  bool broken_ = false;
  bool fullRedraw_ = true;
  ScreenCells shown_{};
  uint8_t shownPalette_[16] = {};
  int cursorVisible_ = -1;      // -1: not known yet
  int row_ = -1, column_ = -1;  // the terminal's cursor, -1: not known
  int attr_ = -1;               // the attribute the terminal is set to
  TextScreen* lastScreen_ = nullptr;
  std::string out_;
  std::string unsent_;  // the update being written, from unsentFrom_ on
  size_t unsentFrom_ = 0;
};

}  // namespace

std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, const TerminalOptions& options) {
  return std::make_unique<TerminalBackend>(fd, options);
}

std::unique_ptr<ScreenBackend> MakeTerminalBackend(int fd, bool trueColour) {
  TerminalOptions options;
  options.trueColour = trueColour;
  return MakeTerminalBackend(fd, options);
}

TerminalLayout LayoutFor(int rows, int columns, int spareRow) {
  TerminalLayout layout;
  if (rows <= 0 || columns <= 0) rows = kScreenRows, columns = kScreenColumns;
  layout.rows = rows;
  layout.columns = columns;
  layout.fits = columns >= kScreenColumns && rows >= kScreenRows - 1;
  int spare = spareRow >= 0 && spareRow < kScreenRows ? spareRow : kScreenRows - 1;
  int top = rows >= kScreenRows ? (rows - kScreenRows) / 2 : 0;
  layout.left = layout.fits ? (columns - kScreenColumns) / 2 : 0;
  for (int row = 0, shown = top; row < kScreenRows; ++row) {
    bool leftOut = !layout.fits || (rows < kScreenRows && row == spare);
    layout.rowOf[row] = leftOut ? -1 : shown++;
  }
  return layout;
}

bool TerminalHasTrueColour() {
  const char* value = std::getenv("COLORTERM");
  if (value == nullptr) return false;
  std::string_view v(value);
  return v == "truecolor" || v == "24bit";
}

Rgb EgaColour(uint8_t value) {
  auto level = [value](int primary, int secondary) {
    return static_cast<uint8_t>(((value >> primary) & 1) * 0xAA +
                                ((value >> secondary) & 1) * 0x55);
  };
  return {level(2, 5), level(1, 4), level(0, 3)};
}

int NearestStandardColour(uint8_t egaValue) {
  Rgb want = EgaColour(egaValue);
  int best = 0;
  int bestDistance = 1 << 30;
  for (int pc = 0; pc < 16; ++pc) {
    Rgb c = EgaColour(kDefaultPalette[pc]);
    int dr = want.r - c.r, dg = want.g - c.g, db = want.b - c.b;
    int distance = dr * dr + dg * dg + db * db;
    // On a tie the later (more colourful or brighter) colour wins, so that
    // a dark red stays red rather than turning black.
    if (distance <= bestDistance) {
      best = pc;
      bestDistance = distance;
    }
  }
  return best;
}

}  // namespace quorlink
