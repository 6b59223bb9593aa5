// docs/openapi.json against the panel's route table: the same paths with the same methods, the
// page's files, and a JSON body described for every route that takes changes.
#include "api.h"
#include "web_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

namespace kinovex::panel {
namespace {

using json = nlohmann::json;

// Loads the API document and holds it against panelRoutes() and kWebAssets, so that a route or
// page file added on one side only fails a test. Routes are brought to the document's spelling,
// with lower-case methods and "{servo}" for "{n}", before they are compared or looked up. Each
// test parses the file afresh; if it cannot be opened, the check fails and the parser then throws.
json document() {
    std::ifstream in(KINOVEX_SOURCE_DIR "/docs/openapi.json");
    EXPECT_TRUE(in) << "docs/openapi.json cannot be read";
    return json::parse(in);
}

// The document names the route table's "{n}" for what it is.
std::string documentPath(std::string pattern) {
    const std::string servo = "{n}";
    const auto at = pattern.find(servo);
    return at == std::string::npos ? pattern : pattern.replace(at, servo.size(), "{servo}");
}

std::string lower(std::string text) {
    // Taking each character as unsigned char keeps tolower defined for values above 127.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The result points into `doc`, which must outlive it. A route the document lacks makes at()
// throw, which ends the calling test.
const json& operation(const json& doc, const RouteInfo& route) {
    return doc.at("paths").at(documentPath(route.pattern)).at(lower(route.method));
}

TEST(ApiDocument, DescribesExactlyTheRoutesOfTheRouteTable) {
    const json doc = document();
    std::set<std::string> routes;
    for (const RouteInfo& route : panelRoutes()) {
        routes.insert(lower(route.method) + " " + documentPath(route.pattern));
    }
    std::set<std::string> described;
    // A path's object may also hold keys that are not methods, such as "parameters", so only these
    // names count as operations.
    const std::set<std::string> methods = {"get",   "put",  "post",    "delete",
                                           "patch", "head", "options", "trace"};
    for (const auto& path : doc.at("paths").items()) {
        for (const auto& item : path.value().items()) {
            if (methods.count(item.key()) != 0) {
                described.insert(item.key() + " " + path.key());
            }
        }
    }
    // The differences are gathered in both directions, so one failure lists every route concerned.
    std::string missing, extra;
    for (const std::string& route : routes) {
        if (described.count(route) == 0) {
            missing += " [" + route + "]";
        }
    }
    for (const std::string& route : described) {
        if (routes.count(route) == 0) {
            extra += " [" + route + "]";
        }
    }
    EXPECT_EQ(missing, "") << "routes that docs/openapi.json does not describe";
    EXPECT_EQ(extra, "") << "paths of docs/openapi.json that the panel does not serve";
}

TEST(ApiDocument, NamesEachOfThePagesFiles) {
    const json doc = document();
    std::set<std::string> files;
    for (std::size_t i = 0; i < kWebAssetCount; ++i) {
        // Adding 1 skips the first character of the path, the slash, which the document's
        // "/{file}" already has outside the parameter.
        files.insert(kWebAssets[i].path + 1);
    }
    const json& parameter = doc.at("paths").at("/{file}").at("parameters").at(0);
    ASSERT_EQ(parameter.at("name"), "file");
    // Comparing as sets leaves the order of the enum free.
    EXPECT_EQ(parameter.at("schema").at("enum").get<std::set<std::string>>(), files);
}

TEST(ApiDocument, DescribesTheJsonBodyOfEveryChangeAndItsSizeWhereItIsNotTheUsual) {
    const json doc = document();
    for (const RouteInfo& route : panelRoutes()) {
        SCOPED_TRACE(std::string(route.method) + " " + route.pattern);
        const json& op = operation(doc, route);
        // Checked both ways: a route that changes nothing must not describe a body.
        EXPECT_EQ(op.contains("requestBody"), route.changesState);
        if (route.changesState) {
            EXPECT_TRUE(op.at("requestBody").at("content").contains("application/json"));
            // Refused without a JSON content type, or from another page.
            EXPECT_TRUE(op.at("responses").contains("403"));
        }
        // Only a limit other than the usual one must be spelled out, in whole KiB: 65536 bytes
        // would be looked for as "64 KiB".
        if (route.bodyBytes != kMaxBodyBytes) {
            const std::string size = std::to_string(route.bodyBytes / 1024) + " KiB";
            EXPECT_NE(op.at("description").get<std::string>().find(size), std::string::npos)
                << "the description does not say " << size;
        }
        if (std::string(route.pattern).find("{n}") != std::string::npos) {
            EXPECT_TRUE(op.at("responses").contains("400")) << "a servo number out of range";
        }
    }
}

} // namespace
} // namespace kinovex::panel
