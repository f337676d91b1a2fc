#include "display/line_printer.h"

#include <sys/ioctl.h>

#include <string>

#include "platform/write_all.h"

namespace quorlink {

namespace {

constexpr int kUnknownWidth = 80;

bool ContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t TextColumns(std::string_view text) {
  size_t columns = 0;
  for (char c : text) columns += ContinuationByte(c) ? 0 : 1;
  return columns;
}

std::string_view CutToColumns(std::string_view text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ContinuationByte(text[i])) continue;
    if (seen == columns) return text.substr(0, i);
    ++seen;
  }
  return text;
}

int LinePrinter::ProgressColumns() const {
  winsize size{};
  int columns = ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : kUnknownWidth;
  return columns - 1;
}

void LinePrinter::PrintLine(std::string_view line) {
  if (kind_ == Kind::kSilent) return;
  ClearProgress();
  std::string out(line);
  out += '\n';
  // One write per line keeps lines whole when others write to the same log.
  WriteAll(fd_, out.data(), out.size());
}

void LinePrinter::ShowProgress(std::string_view text) {
  switch (kind_) {
    case Kind::kSilent:
      return;
    case Kind::kPlain:
      PrintLine(text);
      return;
    case Kind::kTerminal:
    case Kind::kDumbTerminal:
      break;
  }
  std::string_view shown = CutToColumns(text, static_cast<size_t>(ProgressColumns()));
  size_t columns = TextColumns(shown);
  std::string out = "\r";
  out += shown;
  if (kind_ == Kind::kTerminal) {
    out += "\x1b[K";
  } else if (columns < shownColumns_) {
    out.append(shownColumns_ - columns, ' ');
  }
  // A line of no text still counts as shown: one blank, so that it can be
  // taken away.
  shownColumns_ = columns > 0 ? columns : 1;
  WriteAll(fd_, out.data(), out.size());
}

void LinePrinter::ClearProgress() {
  if (!RewritesInPlace() || shownColumns_ == 0) return;
  std::string out = "\r";
  if (kind_ == Kind::kTerminal) {
    out += "\x1b[K";
  } else {
    out.append(shownColumns_, ' ');
    out += '\r';
  }
  shownColumns_ = 0;
  WriteAll(fd_, out.data(), out.size());
}

LinePrinter::Kind StandardErrorKind(const TerminalFacts& facts, bool isLine) {
  if (isLine) return LinePrinter::Kind::kSilent;
  if (!facts.isTerminal) return LinePrinter::Kind::kPlain;
  if (facts.term.empty() || facts.term == "dumb" || !facts.termKnown)
    return LinePrinter::Kind::kDumbTerminal;
  return LinePrinter::Kind::kTerminal;
}

}  // namespace quorlink
