# Writes OUT, the page's files as raw string literals for web/page.cpp: HTML as kIndexHtml, CSS
# as kPageCss, JS as kPageJs. Run by the build whenever one of them changes:
#   cmake -DOUT=file.inc -DHTML=index.html -DCSS=page.css -DJS=page.js -P embed.cmake
set(text "// Made by src/web/embed.cmake from src/web/page/; do not edit.\n")
foreach(pair IN ITEMS "kIndexHtml|${HTML}" "kPageCss|${CSS}" "kPageJs|${JS}")
  string(REPLACE "|" ";" parts "${pair}")
  list(GET parts 0 name)
  list(GET parts 1 path)
  file(READ "${path}" body)
  string(FIND "${body}" ")QUILLERY_PAGE\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's end")
  endif()
  string(APPEND text "constexpr char ${name}[] = R\"QUILLERY_PAGE(${body})QUILLERY_PAGE\";\n")
endforeach()
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
