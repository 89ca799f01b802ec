// The page's three files, embedded in the program at build time from src/web/page/ (index.html,
// page.css, page.js: embed.cmake writes them into raw string literals), so that nothing is
// fetched from anywhere else and no request names a file.
#ifndef MENDEX_WEB_PAGE_H_
#define MENDEX_WEB_PAGE_H_

#include <string_view>

namespace mendex::web {

struct Asset {
  std::string_view path;  // "/", "/page.css", "/page.js"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

// The asset served at path, or nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace mendex::web

#endif  // MENDEX_WEB_PAGE_H_
