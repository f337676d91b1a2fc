// What a path being typed can become: the names in its directory that
// begin with its last component, as the path box's Tab completes them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorlink {

// Every path that `typed` can be completed to, sorted: the directory part
// as typed, then a name of that directory that begins with the last
// component, with "/" behind a directory. Names that begin with a dot
// only when the component does. "~/" at the start stands for home. None
// when the directory cannot be read.
std::vector<std::string> PathCompletions(std::string_view typed, std::string_view home);

}  // namespace quorlink
