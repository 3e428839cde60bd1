/*
 * Tests the asset store's routing and responses. Every path but the offline ones resolves to the
 * start page key, and the offline path gets its own page with the start page's style. Content
 * types follow the requested path's extension. Each response carries exactly a Content-Type and an
 * Access-Control-Allow-Origin header. The host passed in is the only part of the start page that
 * varies.
 */
#include "assets/asset_store.h"

#include <gtest/gtest.h>

namespace tavrin::assets {
namespace {

// Host and origin given to serve_asset; several tests look for this host inside the served pages.
constexpr std::string_view kHost = "dash.example.test";
constexpr std::string_view kOrigin = "https://dash.example.test";

TEST(AssetStoreTest, EveryPathResolvesToTheStartPage) {
  const char* paths[] = {"",       "/",     "/index.html", "index.html", "/index", "/dashboard",
                         "/a/b/c", "/a/b/", "/x.css",      "//",         "/..",    "/index.html/"};
  // Malformed paths such as "//" and "/.." resolve to the start page like any other.
  for (const char* path : paths) EXPECT_EQ(resolve_asset_key(path), kIndexKey) << path;
  // Unlike resolve_asset_key, find_asset looks a key up exactly, so a path not in the store yields
  // nothing.
  EXPECT_FALSE(find_asset("/other.html"));
  EXPECT_FALSE(find_asset("index.html"));  // keys start with "/"
}

TEST(AssetStoreTest, TheOfflinePageHasItsOwnPathAndTheStartPagesLook) {
  for (const char* path : {"/offline", "/offline.html", "/offline/"})
    EXPECT_EQ(resolve_asset_key(path), kOfflineKey) << path;
  std::string offline = serve_asset("/offline", kHost, kOrigin).body;
  std::string start = serve_asset("/", kHost, kOrigin).body;
  // Cuts each page from its <style> tag up to, but not including, </style>, so the whole style
  // block is compared.
  auto style = [](const std::string& page) {
    return page.substr(page.find("<style>"), page.find("</style>") - page.find("<style>"));
  };
  EXPECT_EQ(style(offline), style(start));
  // The offline page also carries the host it was served for.
  EXPECT_NE(offline.find("host=\"dash.example.test\""), std::string::npos);
  EXPECT_NE(offline.find("Thử lại"), std::string::npos);
}

TEST(AssetStoreTest, ContentTypeFollowsTheRequestedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/", "text/html"},
      {"", "text/html"},
      {"/index.html", "text/html"},
      {"/dashboard", "text/html"},
      {"/v1.2/page", "text/html"},  // a dot in a directory is no extension
      {"/app.js", "text/javascript"},
      {"/style.css", "text/css"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/file.unknownext", "application/octet-stream"},
  };
  for (auto [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(AssetStoreTest, ServesTheSameBytesWithExactlyTwoHeaders) {
  ServedAsset root = serve_asset("/", kHost, kOrigin);
  for (const char* path : {"/index.html", "", "/anything/else", "/x.css"})
    EXPECT_EQ(serve_asset(path, kHost, kOrigin).body, root.body) << path;

  // /x.css gets the start page's bytes but is labelled text/css, because the type follows the
  // requested path, not the body.
  ServedAsset css = serve_asset("/x.css", kHost, kOrigin);
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(css.headers, (Headers{{"Content-Type", "text/css"},
                                  {"Access-Control-Allow-Origin", std::string(kOrigin)}}));
  EXPECT_EQ(root.content_type, "text/html");
  EXPECT_EQ(root.headers.size(), 2u);
}

TEST(AssetStoreTest, TheStartPageMovesOnToTheConfiguredHost) {
  std::string page = serve_asset("/", kHost, kOrigin).body;
  // No placeholder text may be left unreplaced in the served page.
  EXPECT_EQ(page.find("@DASHBOARD_HOST@"), std::string::npos);
  EXPECT_NE(page.find("location.replace(target)"), std::string::npos);
  EXPECT_NE(page.find("target=\"https://dash.example.test/\""), std::string::npos);
  // Only the host comes from outside the stored page.
  std::string other = serve_asset("/", "other.test", "https://other.test").body;
  // The hosts are 17 and 10 characters long, and the pages differ by exactly 17 − 10 = 7. That
  // holds when the host is put in once and the rest of the body stays fixed.
  EXPECT_EQ(other.size() + kHost.size(), page.size() + std::string_view("other.test").size());
}

TEST(AssetStoreTest, TheStartPageContent) {
  std::string page = serve_asset("/", kHost, kOrigin).body;
  const char* parts[] = {
      "<html lang=\"vi\">",
      "<meta charset=\"utf-8\">",
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
      "<title>Tavrin Trading</title>",
      "<h2>\xE2\x9A\xA1 Tavrin Trading</h2>",
      "<p id=\"m\">\xC4\x90\x61ng k\xE1\xBA\xBFt n\xE1\xBB\x91i\xE2\x80\xA6</p>",
      ">Th\xE1\xBB\xAD l\xE1\xBA\xA1i</button>",
      "\"Kh\xC3\xB4ng c\xC3\xB3 k\xE1\xBA\xBFt n\xE1\xBB\x91i m\xE1\xBA\xA1ng.\"",
      "margin:0;height:100vh;display:grid;place-items:center;text-align:center;",
      "background:#0f1115;color:#e6e8ee;font:15px system-ui",
      "sans-serif}",
      "p{color:#8a92a6}",
      "margin-top:14px;padding:8px 18px;border-radius:8px;border:1px solid #4f8cff;"
      "background:#4f8cff22;color:#e6e8ee;font:inherit;cursor:pointer",
      "addEventListener(\"online\",connect)",
      "if(navigator.onLine)connect();else",
  };
  for (const char* part : parts) EXPECT_NE(page.find(part), std::string::npos) << part;
  EXPECT_EQ(page.find("Content-Security-Policy"), std::string::npos);
}

}  // namespace
}  // namespace tavrin::assets
