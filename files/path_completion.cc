#include "files/path_completion.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace quorlink {

std::vector<std::string> PathCompletions(std::string_view typed, std::string_view home) {
  const size_t slash = typed.rfind('/');
  const std::string_view shownDir =
      slash == std::string_view::npos ? "" : typed.substr(0, slash + 1);
  const std::string_view start = typed.substr(shownDir.size());
  std::string dir(shownDir);
  if (dir.starts_with("~/")) dir = std::string(home) + dir.substr(1);
  if (dir.empty()) dir = ".";

  std::vector<std::string> found;
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
  if (!listing) return found;
  while (const dirent* entry = readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !name.starts_with(start)) continue;
    if (name.starts_with('.') && !start.starts_with('.')) continue;
    std::string path = std::string(shownDir) + std::string(name);
    struct stat st {};
    if (stat((dir + "/" + std::string(name)).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) path += '/';
    found.push_back(std::move(path));
  }
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace quorlink
