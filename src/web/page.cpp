/*
 * Maps request paths to the embedded page files. The match is exact, so "/page.css/" finds
 * nothing; a returned pointer stays valid because the table is static.
 */
#include "web/page.h"

namespace mendex::web {

namespace {
// kIndexHtml, kPageCss, kPageJs.
#include "web_page_files.inc"

const Asset kAssets[] = {
    {"/", "text/html; charset=utf-8", kIndexHtml},
    {"/index.html", "text/html; charset=utf-8", kIndexHtml},
    {"/page.css", "text/css; charset=utf-8", kPageCss},
    {"/page.js", "text/javascript; charset=utf-8", kPageJs},
};
}  // namespace

const Asset* findAsset(std::string_view path) {
  for (const Asset& a : kAssets)
    if (a.path == path) return &a;
  return nullptr;
}

}  // namespace mendex::web
