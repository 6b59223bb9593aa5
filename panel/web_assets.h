// The page's files, compiled into the program (web_assets.cpp is generated from web/).
#ifndef KINOVEX_PANEL_WEB_ASSETS_H
#define KINOVEX_PANEL_WEB_ASSETS_H

#include <cstddef>

namespace kinovex::panel {

struct WebAsset {
    const char* path; // "/index.html"
    const char* type; // its Content-Type
    const char* body;
    std::size_t size;
};

extern const WebAsset kWebAssets[];
extern const std::size_t kWebAssetCount;

} // namespace kinovex::panel

#endif
