#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "files/guarded_file.h"

namespace quorlink {

namespace {

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// "*" takes any run of characters and "?" any one; everything else, "["
// included, stands for itself. Backtracks to the last "*" only, so the
// time stays linear in the name for every star after the first.
bool WildcardMatch(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// A pattern's last component matches a directory entry; a wildcard never
// takes the leading dot of a hidden name.
bool NameMatches(std::string_view pattern, std::string_view name) {
  if (name.front() == '.' && pattern.front() != '.') return false;
  return WildcardMatch(pattern, name);
}

// The regular file (or link to one) at path, as the search gives it.
bool StatRegular(const std::string& path, std::string_view name, FoundFile& found) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  found.name = std::string(name);
  found.size = st.st_size;
  found.mtime = st.st_mtime;
  found.mode = st.st_mode;
  return true;
}

// Nothing at all under the name any more (not even a dangling link).
bool Vanished(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::vector<std::string> MatchingNames(const std::string& directory, std::string_view pattern) {
  std::vector<std::string> names;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (NameMatches(pattern, entry->d_name)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());  // bytewise, the same on every run
  return names;
}

}  // namespace

// Only the names are kept, so that a directory of many files costs no
// more than its names; each is looked at when the walk comes to it.
bool FindFirstFile(FileServices& fs, const std::string& pattern, FoundFile& found) {
  fs.matches.clear();
  fs.nextMatch = 0;
  size_t slash = pattern.find_last_of('/');
  fs.matchPrefix = slash == std::string::npos ? "" : pattern.substr(0, slash + 1);
  std::string last = pattern.substr(fs.matchPrefix.size());
  if (last.empty()) return false;
  if (!HasWildcards(last)) {
    // A plain name is looked up directly: it may be hidden, or stand in a
    // directory that may be entered but not listed.
    FoundFile one;
    if (StatRegular(pattern, last, one)) fs.matches.push_back(last);
  } else {
    fs.matches = MatchingNames(fs.matchPrefix.empty() ? "." : fs.matchPrefix, last);
  }
  return FindNextFile(fs, found);
}

NoFileFound WhyNoFileFound(const std::string& pattern) {
  size_t slash = pattern.find_last_of('/');
  if (HasWildcards(pattern.substr(slash == std::string::npos ? 0 : slash + 1))) {
    return {false, "matches no file"};
  }
  struct stat st;
  if (stat(pattern.c_str(), &st) != 0) return {false, std::strerror(errno)};
  if (S_ISDIR(st.st_mode)) return {true, "a directory"};
  return {true, "not a regular file"};
}

// A name that is gone since the search (sending takes time) is still
// given, without a size, so that the sender says it could not be read.
bool FindNextFile(FileServices& fs, FoundFile& found) {
  while (fs.nextMatch < fs.matches.size()) {
    const std::string& name = fs.matches[fs.nextMatch++];
    const std::string path = fs.matchPrefix + name;
    FoundFile one;
    if (!StatRegular(path, name, one)) {
      if (!Vanished(path)) continue;  // a directory, a FIFO, a dangling link...
      one.name = name;
    }
    found = std::move(one);
    return true;
  }
  std::vector<std::string>().swap(fs.matches);  // the walk is over: its names go
  fs.nextMatch = 0;
  return false;
}

}  // namespace quorlink
