# Writes OUTPUT, a C++ source holding the files given in FILES (a ;-list of web/ names) as the
# table of web_assets.h. Run with cmake -P at build time, so an edited page rebuilds the program.
set(types_html "text/html; charset=utf-8")
set(types_css "text/css; charset=utf-8")
set(types_js "text/javascript; charset=utf-8")
set(types_png "image/png")
set(types_svg "image/svg+xml")

set(arrays "")
set(entries "")
set(index 0)
foreach(file IN LISTS FILES)
    get_filename_component(name ${file} NAME)
    get_filename_component(ext ${file} EXT)
    string(SUBSTRING "${ext}" 1 -1 ext)
    file(READ ${WEB_DIR}/${file} hex HEX)
    file(SIZE ${WEB_DIR}/${file} size)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
    string(APPEND arrays "const char asset${index}[] = {${bytes} 0};\n")
    string(APPEND entries "    {\"/${name}\", \"${types_${ext}}\", asset${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()

file(WRITE ${OUTPUT} "// Generated from panel/web by embed.cmake; do not edit.
#include \"web_assets.h\"

namespace kinovex::panel {

namespace {
${arrays}} // namespace

const WebAsset kWebAssets[] = {
${entries}};
const std::size_t kWebAssetCount = ${index};

} // namespace kinovex::panel
")
