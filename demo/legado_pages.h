#pragma once
// The pages of the demo library's Legado site: one host serving the library in eleven layouts,
// each under a path of its own and each read by one source of docs/legado/demo-sources.json:
//
//   /d  default syntax: search, 发现 lists, book page with details and chapter list, chapters
//   /c  CSS selectors: the chapter list spread over pages of ten (nextTocUrl)
//   /x  XPath: every chapter in two pages (nextContentUrl, stopping at the next chapter)
//   /j  a JSON API read by JSONPath (the search's book links made by {{$.id}} templates)
//   /g  GBK pages whose search is a POST form in GBK, chapters with a line replaceRegex removes
//   /r  bare links and lines read by whole-page regexes (AllInOne, $1 templates)
//   /s  the /d pages with every chapter's text Base64-encoded, decoded by the source's script
//   /m  the /j API, answering only requests signed with md5(path + t + secret) (403 otherwise)
//   /e  the /d pages with every chapter's text AES-encrypted (AES/CBC/PKCS5Padding, Base64)
//   /t  the /d pages whose search wants a token the site hands out at /t/token (403 otherwise)
//   /l  the /d pages whose chapters are read only after a login: POST /l/login with the
//       account gives a token, sent back as "Authorization: Bearer TOKEN" (401 otherwise)
//
// Pure functions of the library and the request, so they are tested without a server.

#include <string>
#include <string_view>

#include "demo/demo_library.h"

namespace tovani::demo {

/// The Legado site's port unless free ports are asked for.
inline constexpr int legado_default_port = 18090;

/// The line every chapter of the /g layout ends with, which its source's replaceRegex removes.
inline constexpr std::string_view legado_ad_line = "本站网址：demo.example，请收藏。";

/// Chapters per page of the /c layout's chapter list.
inline constexpr int legado_toc_page_size = 10;

/// Books per page of the /d layout's 发现 lists.
inline constexpr int legado_explore_page_size = 5;

/// What the /m layout's signatures are made with: sign = md5(path + t + secret), lowercase hex.
inline constexpr std::string_view legado_sign_secret = "tovani-demo";

/// Key and IV of the /e layout's chapters (their UTF-8 bytes), AES/CBC/PKCS5Padding.
inline constexpr std::string_view legado_aes_key = "tovani-aes-key16";
inline constexpr std::string_view legado_aes_iv = "0102030405060708";

/// The token /t/token hands out and /t/search wants.
inline constexpr std::string_view legado_search_token = "tk-5f2b9c41";

/// The one account of the /l layout, and the token its login gives.
inline constexpr std::string_view legado_login_user = "reader";
inline constexpr std::string_view legado_login_password = "open-sesame";
inline constexpr std::string_view legado_login_token = "lg-8d41e07a";

struct LegadoRequest {
    std::string method = "GET";
    std::string path{};          ///< without the query
    std::string query{};         ///< after "?", as sent
    std::string body{};          ///< as sent
    std::string authorization{}; ///< the Authorization header, as sent
};

struct LegadoAnswer {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
};

/// The answer to `request`; a path no layout has gets 404.
LegadoAnswer legado_page(const DemoLibrary& library, const LegadoRequest& request);

/// What a reader of the Legado sources reads as chapter `number` of `book`: each paragraph
/// indented by two ideographic spaces, lines ending in CR LF.
std::string legado_expected_text(const DemoLibrary& library, const DemoBook& book, int number);

} // namespace tovani::demo
