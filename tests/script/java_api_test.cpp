// The `java` host API with known answers: hashes, encodings, ciphers (NIST SP 800-38A vectors
// and answers of the openssl command), time, text, network through the fake host, the
// Packages shim and what is refused.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "tests/script/script_harness.h"

namespace tovani::script::test {
namespace {

using legado::JavaRole;

// Fixture over ScriptTest whose setup pins the process time zone once for the whole suite; the
// setting stays in place for later tests in the same process.
class JavaApiTest : public ScriptTest {
protected:
    // timeFormat writes local time; the table's answers are for UTC.
    static void SetUpTestSuite() {
        // Overwrite flag 1 replaces any TZ already in the environment, and tzset() makes the C
        // library re-read it; without tzset, local-time conversion may still use the zone read
        // earlier.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

// Each case gives a label, a script and an expected description: strings come back quoted, byte
// arrays as signed numbers, and thrown errors as 'exception: ' plus the message. Worked examples:
// Base64 flag 0 appends a newline, 1|2 drops the padding and the newline, and 8|2 gives '-_' in
// place of '+/'. Bytes -5 and -1 are 251 and 255 as signed values, so the array and the Uint8Array
// both encode to '+/8='.
TEST_F(JavaApiTest, PureFunctionsGiveKnownAnswers) {
    // The third argument of timeFormatUTC is an offset in milliseconds: 8 * 3600 * 1000 =
    // 28800000, so epoch 0 prints as 08:00:00. Text keys are used as their bytes, so the
    // 5-character 'short' is no valid AES key length and fails; only the 'exception: Error: '
    // prefix is checked.
    const ScriptCase cases[] = {
        {"md5 of nothing", "java.md5Encode('')", "\"d41d8cd98f00b204e9800998ecf8427e\""},
        {"md5 of abc", "java.md5Encode('abc')", "\"900150983cd24fb0d6963f7d28e17f72\""},
        {"md5, 16 digits", "java.md5Encode16('abc')", "\"3cd24fb0d6963f7d\""},
        {"SHA-256", "java.digestHex('abc', 'SHA-256')",
         "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad\""},
        {"SHA-1 in Base64", "java.digestBase64Str('abc', 'SHA-1')",
         "\"qZk+NkcGgWq6PiVxeFDCbJzQ2J0=\""},
        {"unknown digest", "java.digestHex('abc', 'MD6').length",
         "exception: Error: unknown digest algorithm"},
        {"HMAC-MD5",
         "java.HMacHex('The quick brown fox jumps over the lazy dog', 'HmacMD5', 'key')",
         "\"80070713463e7749b90c2dc24911e275\""},
        {"HMAC-SHA256 in Base64",
         "java.HMacBase64('The quick brown fox jumps over the lazy dog', 'HmacSHA256', 'key')",
         "\"97yD9DBThCSxMpjmqm+xQ+9NWaFJRhdZl0edvC0aPNg=\""},
        {"Base64 of text", "java.base64Encode('hello')", "\"aGVsbG8=\""},
        {"Base64 without padding", "java.base64Encode('hello', 1 | 2)", "\"aGVsbG8\""},
        {"Base64 DEFAULT wraps", "java.base64Encode('hello', 0)", "\"aGVsbG8=\n\""},
        {"Base64 of bytes", "java.base64Encode([-5, -1])", "\"+/8=\""},
        {"Base64 URL_SAFE", "java.base64Encode([-5, -1], 8 | 2)", "\"-_8=\""},
        {"Base64 of a Uint8Array", "java.base64Encode(new Uint8Array([251, 255]))", "\"+/8=\""},
        {"Base64 decode to UTF-8", "java.base64Decode('5Lit5paH')", "\"中文\""},
        {"Base64 decode with flags", "java.base64Decode('5Lit5paH', 0)", "\"中文\""},
        {"Base64 decode in GBK", "java.base64Decode('1tDOxA==', 'gbk')", "\"中文\""},
        {"Base64 decode, lenient", "java.base64Decode(' 5Lit\\n5paH')", "\"中文\""},
        {"Base64 to bytes", "java.base64DecodeToByteArray('AP8=')", "[0, -1]"},
        {"bad Base64", "java.base64Decode('a$b')", "exception: Error: bad base-64"},
        {"hex of text", "java.hexEncodeToString('abc')", "\"616263\""},
        {"hex to text", "java.hexDecodeToString('e4b8ad')", "\"中\""},
        {"hex to bytes", "java.hexDecodeToByteArray('00ff80')", "[0, -1, -128]"},
        {"form encoding", "java.encodeURI('a b&c/中')", "\"a+b%26c%2F%E4%B8%AD\""},
        {"form encoding in GBK", "java.encodeURI('斗破 苍穹', 'gbk')",
         "\"%B6%B7%C6%C6+%B2%D4%F1%B7\""},
        {"unknown charset", "java.encodeURI('x', 'klingon')",
         "exception: Error: unknown charset: klingon"},
        {"text to GBK bytes", "java.strToBytes('中', 'gbk')", "[-42, -48]"},
        {"GBK bytes to text", "java.bytesToStr([-42, -48], 'gbk')", "\"中\""},
        {"UTF-8 bytes by default", "java.strToBytes('é')", "[-61, -87]"},
        {"getBytes on strings", "'中'.getBytes('GBK').length + 'é'.getBytes().length", "4"},
        {"AES-128 ECB (SP 800-38A F.1.1)",
         "java.createSymmetricCrypto('AES/ECB/NoPadding', "
         "java.hexDecodeToByteArray('2b7e151628aed2a6abf7158809cf4f3c'))"
         ".encryptHex(java.hexDecodeToByteArray('6bc1bee22e409f96e93d7e117393172a'))",
         "\"3ad77bb40d7a3660a89ecaf32466ef97\""},
        {"AES-128 CBC (SP 800-38A F.2.1)",
         "java.createSymmetricCrypto('AES/CBC/NoPadding', "
         "java.hexDecodeToByteArray('2b7e151628aed2a6abf7158809cf4f3c'), "
         "java.hexDecodeToByteArray('000102030405060708090a0b0c0d0e0f'))"
         ".encryptHex(java.hexDecodeToByteArray('6bc1bee22e409f96e93d7e117393172a'))",
         "\"7649abac8119b246cee98e9b12e9197d\""},
        {"AES-128 CTR (SP 800-38A F.5.1)",
         "java.createSymmetricCrypto('AES/CTR/NoPadding', "
         "java.hexDecodeToByteArray('2b7e151628aed2a6abf7158809cf4f3c'), "
         "java.hexDecodeToByteArray('f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff'))"
         ".encryptHex(java.hexDecodeToByteArray('6bc1bee22e409f96e93d7e117393172a'))",
         "\"874d6191b620e3261bef6864990db6ce\""},
        {"AES-128 CBC decrypt of hex text (SP 800-38A F.2.2)",
         "java.hexEncodeToString(java.createSymmetricCrypto('AES/CBC/NoPadding', "
         "java.hexDecodeToByteArray('2b7e151628aed2a6abf7158809cf4f3c'), "
         "java.hexDecodeToByteArray('000102030405060708090a0b0c0d0e0f'))"
         ".decrypt('7649abac8119b246cee98e9b12e9197d'))",
         "\"6bc1bee22e409f96e93d7e117393172a\""},
        {"aesBase64DecodeToString",
         "java.aesBase64DecodeToString('0f+KkdmjDjwmYpoDvA5prA==', '1234567890123456', "
         "'AES/CBC/PKCS5Padding', 'abcdefghijklmnop')",
         "\"你好，世界\""},
        {"createSymmetricCrypto with text key and Base64 input",
         "java.createSymmetricCrypto('AES/CBC/PKCS5Padding', '1234567890123456', "
         "'abcdefghijklmnop').decryptStr('0f+KkdmjDjwmYpoDvA5prA==')",
         "\"你好，世界\""},
        {"encryptBase64 round trip",
         "var c = java.createSymmetricCrypto('AES/CBC/PKCS5Padding', '1234567890123456', "
         "'abcdefghijklmnop'); c.encryptBase64('你好，世界')",
         "\"0f+KkdmjDjwmYpoDvA5prA==\""},
        {"AES ECB with PKCS5 as openssl writes it",
         "java.aesEncodeToBase64String('Tovani AES', '1234567890123456', 'AES/ECB/PKCS5Padding', "
         "'') == java.base64Encode(java.hexDecodeToByteArray('b0b83c452087a6f3bbc43f60b97ffb3e'))",
         "true"},
        {"triple DES ECB",
         "java.tripleDESEncodeBase64Str('Tovani 3DES', '0123456789abcdefghijklmn', 'ECB', "
         "'PKCS5Padding', '')",
         "\"6o+LW9cN8RYc2MRUkEmUgw==\""},
        {"triple DES CBC decrypt",
         "java.tripleDESDecodeStr('1TzU1V7G2K1rR1oQwf84Kw==', '0123456789abcdefghijklmn', 'CBC', "
         "'PKCS5Padding', '12345678')",
         "\"Tovani 3DES\""},
        {"triple DES with Base64 key and IV",
         "java.tripleDESDecodeArgsBase64Str('1TzU1V7G2K1rR1oQwf84Kw==', "
         "java.base64Encode('0123456789abcdefghijklmn'), 'CBC', 'PKCS5Padding', "
         "java.base64Encode('12345678'))",
         "\"Tovani 3DES\""},
        {"wrong key length", "java.createSymmetricCrypto('AES/ECB/PKCS5Padding', 'short')",
         "exception: Error: "},
        {"timeFormat", "java.timeFormat(1700000000000)", "\"2023/11/14 22:13\""},
        {"timeFormat of a numeric string", "java.timeFormat('0')", "\"1970/01/01 00:00\""},
        {"timeFormatUTC", "java.timeFormatUTC(0, 'yyyy-MM-dd HH:mm:ss', 8 * 3600 * 1000)",
         "\"1970-01-01 08:00:00\""},
        {"toNumChapter", "java.toNumChapter('第十二章 风起')", "\"第12章 风起\""},
        {"t2s", "java.t2s('漢字與體')", "\"汉字与体\""},
        {"s2t", "java.s2t('汉字')", "\"漢字\""},
        {"androidId", "java.androidId()", "\"0123456789abcdef\""},
        {"log returns its argument", "java.log('hello') + java.log(1)", "\"hello1\""},
        {"toURL",
         "var u = java.toURL('/b/1.html?x=1&y=%E4%B8%AD#top', 'https://m.x.com:8080/a/'); "
         "[u.host, u.origin, u.pathname, u.searchParams.y, u.searchParams.get('x'), u.hash, "
         "String(u)].join(' ')",
         "\"m.x.com:8080 https://m.x.com:8080 /b/1.html 中 1 #top "
         "https://m.x.com:8080/b/1.html?x=1&y=%E4%B8%AD#top\""},
    };
    // Only the first expected.size() characters of the result are compared, so the expected text
    // is a prefix and 'exception: Error: ' passes for any error message. If the result is shorter,
    // substr returns all of it and the check fails.
    for (const auto& c : cases) {
        const std::string got = describe(run(c.code));
        EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.label;
    }
    // Only the 'log returns its argument' case logs, and the number 1 arrives as the text '1'.
    // Comparing the whole vector also shows that no other case wrote to the log.
    EXPECT_EQ(hosts.java.log_lines, (std::vector<std::string>{"hello", "1"}));
}

// Two calls are joined by one space: the first UUID fills characters 0 to 35, the space is 36, and
// the second starts at 37.
TEST_F(JavaApiTest, RandomUuidsAreVersionFour) {
    const auto outcome = run("java.randomUUID() + ' ' + java.randomUUID()");
    ASSERT_TRUE(outcome.ok());
    const std::string both = *outcome.result().string();
    // Requires the version digit 4 at the start of the third group and a variant digit of 8, 9, a
    // or b; static, so it is compiled once.
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(both.substr(0, 36), uuid)) << both;
    // The two UUIDs must differ, so a generator that returns a fixed value fails here.
    EXPECT_NE(both.substr(0, 36), both.substr(37)) << both;
}

// No fixture: two engines from two separate factories, and one ScriptCall evaluated by both. Equal
// answers show the id does not depend on the engine or factory instance, and the regex fixes its
// form at 16 lowercase hex digits.
TEST(JavaApi, AndroidIdIsStablePerMachine) {
    auto first = make_script_engine_factory()->create_engine();
    auto second = make_script_engine_factory()->create_engine();
    legado::ScriptCall call{.code = "java.androidId()"};
    const auto a = first->evaluate(call);
    const auto b = second->evaluate(call);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_TRUE(std::regex_match(*a.result().string(), std::regex("[0-9a-f]{16}")));
    EXPECT_EQ(*a.result().string(), *b.result().string());
}

// Registers the bodies the cases read; the missing URL is not registered, so java.ajax returns
// error text for it rather than throwing.
TEST_F(JavaApiTest, NetworkFunctionsGoThroughTheHost) {
    hosts.java.pages["https://api.test/a"] = "A";
    hosts.java.pages["https://cdn.test/lib.js"] = "function libfn() { return 'from lib'; }";
    hosts.java.pages["https://books.test/p"] = "page";
    // The connect case checks each accessor on one response: status line, headers looked up
    // without regard to case ('content-type' and 'Content-Type' agree), cookies as an object, the
    // request URL reached through raw(), and the byte length of 'page', which is 4.
    const ScriptCase cases[] = {
        {"ajax", "String(java.ajax('https://api.test/a'))", "\"A\""},
        {"ajax of a list takes the first", "java.ajax(['https://api.test/a', 'x'])", "\"A\""},
        {"ajax failure is text", "java.ajax('https://api.test/missing')",
         "\"error: no page https://api.test/missing\""},
        {"ajaxAll",
         "java.ajaxAll(['https://api.test/a', 'https://books.test/p'])"
         ".map(r => r.body()).join()",
         "\"A,page\""},
        {"connect",
         "var r = java.connect('https://books.test/p', {Referer: 'x'}); "
         "[r.body(), r.code(), r.message(), r.url(), r.headers().get('content-type'), "
         "r.header('Content-Type'), r.cookies().sid, r.raw().request().url(), "
         "r.bytes().length].join('|')",
         "\"page|200|OK|https://books.test/p#final|text/html|text/html|42|"
         "https://books.test/p#final|4\""},
        {"get without redirects",
         "var r = java.get('https://books.test/r', {Referer: 'x'}); "
         "r.statusCode() + ' ' + r.header('location')",
         "\"302 https://books.test/next\""},
        {"post with JSON headers",
         "java.post('https://books.test/s', 'q=1', '{\"X\":\"1\"}').statusCode()", "302"},
        {"head", "java.head('https://books.test/h', null).statusCode()", "302"},
        {"getCookie", "java.getCookie('https://books.test') + java.getCookie('u', 'sid')",
         "\"sid=42; theme=darku:sid\""},
        {"importScript", "eval(String(java.importScript('https://cdn.test/lib.js'))); libfn()",
         "\"from lib\""},
        {"importScript of a file", "java.importScript('/etc/passwd')",
         "unsupported: java.importScript(\"/etc/passwd\") is not available: only http(s) URLs "
         "can be imported"},
    };
    // Exact comparison here, unlike the prefix check in the first test.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code)), c.expected) << c.label;
    }
    // The indexes assume one logged entry per fetched URL: the three ajax cases give 0 to 2, the
    // two ajaxAll URLs give 3 and 4, then connect, get and post land at 5, 6 and 7.
    EXPECT_EQ(hosts.java.requests[5], "CONNECT https://books.test/p {\"Referer\":\"x\"}");
    // connect records its headers as the JSON text it received, while get records them as
    // {name=value} with an empty body after the final space; post puts its body q=1 last.
    EXPECT_EQ(hosts.java.requests[6], "GET https://books.test/r {Referer=x} ");
    EXPECT_EQ(hosts.java.requests[7], "POST https://books.test/s {X=1} q=1");
}

TEST_F(JavaApiTest, PackagesReachOnlyTheCryptoShim) {
    // The update case splits one 16-byte block into 5 and 11 bytes and still yields the
    // single-block vector, so update() holds partial input until doFinal. Mode 1 is
    // Cipher.ENCRYPT_MODE, and SecretKeySpec also works without new. Arrays.copyOfRange([1, 2, 3],
    // 1, 4) runs one past the end, so the missing slot is filled with 0, giving [2, 3, 0].
    const ScriptCase cases[] = {
        {"Cipher, AES ECB (SP 800-38A F.1.1)",
         "var C = Packages.javax.crypto.Cipher; var c = C.getInstance('AES/ECB/NoPadding'); "
         "c.init(C.ENCRYPT_MODE, new Packages.javax.crypto.spec.SecretKeySpec("
         "java.hexDecodeToByteArray('2b7e151628aed2a6abf7158809cf4f3c'), 'AES')); "
         "java.hexEncodeToString(c.doFinal(java.hexDecodeToByteArray("
         "'6bc1bee22e409f96e93d7e117393172a')))",
         "\"3ad77bb40d7a3660a89ecaf32466ef97\""},
        {"JavaImporter, CBC, android Base64 and java.lang.String",
         "var imp = new JavaImporter(Packages.javax.crypto, Packages.javax.crypto.spec, "
         "Packages.android.util); with (imp) { var c = Cipher.getInstance('AES/CBC/PKCS5Padding'); "
         "c.init(Cipher.DECRYPT_MODE, new SecretKeySpec('1234567890123456'.getBytes('UTF-8'), "
         "'AES'), new IvParameterSpec('abcdefghijklmnop'.getBytes())); "
         "String(new java.lang.String(c.doFinal(Base64.decode('0f+KkdmjDjwmYpoDvA5prA==', "
         "Base64.DEFAULT)), 'UTF-8')) }",
         "\"你好，世界\""},
        {"update then doFinal",
         "var c = javax.crypto.Cipher.getInstance('AES/ECB/NoPadding'); "
         "c.init(1, javax.crypto.spec.SecretKeySpec(java.hexDecodeToByteArray("
         "'2b7e151628aed2a6abf7158809cf4f3c'), 'AES')); var p = java.hexDecodeToByteArray("
         "'6bc1bee22e409f96e93d7e117393172a'); c.update(p.slice(0, 5)); "
         "java.hexEncodeToString(c.doFinal(p.slice(5)))",
         "\"3ad77bb40d7a3660a89ecaf32466ef97\""},
        {"android Base64 flags",
         "var B = android.util.Base64; B.encodeToString('hi?'.getBytes(), B.NO_WRAP | B.URL_SAFE)",
         "\"aGk_\""},
        {"java.util.Base64",
         "Packages.java.util.Base64.getEncoder().encodeToString('abc'.getBytes())", "\"YWJj\""},
        {"importPackage and Arrays",
         "importPackage(Packages.java.util); "
         "Arrays.toString(Arrays.copyOfRange([1, 2, 3], 1, 4))",
         "\"[2, 3, 0]\""},
        {"importClass",
         "importClass(Packages.java.net.URLEncoder); URLEncoder.encode('a b', 'UTF-8')", "\"a+b\""},
        {"URLDecoder", "java.net.URLDecoder.decode('%E4%B8%AD+x', 'UTF-8')", "\"中 x\""},
        {"String from GBK bytes", "String(new java.lang.String([-42, -48], 'GBK'))", "\"中\""},
        {"a package prints its name", "String(Packages.javax.crypto)",
         "\"[JavaPackage javax.crypto]\""},
        {"File", "new Packages.java.io.File('/etc/passwd')",
         "unsupported: Packages.java.io.File is not available"},
        {"File through java", "java.io.File",
         "unsupported: Packages.java.io.File is not available"},
        {"Runtime", "java.lang.Runtime.getRuntime().exec('ls')",
         "unsupported: Packages.java.lang.Runtime is not available"},
        {"Class", "Packages.java.lang.Class.forName('java.io.File')",
         "unsupported: Packages.java.lang.Class is not available"},
        {"System", "java.lang.System.getenv()",
         "unsupported: Packages.java.lang.System is not available"},
        {"reflection", "Packages.java.lang.reflect.Method",
         "unsupported: Packages.java.lang.reflect.Method is not available"},
        {"process", "new java.lang.ProcessBuilder(['ls'])",
         "unsupported: Packages.java.lang.ProcessBuilder is not available"},
        {"other roots", "com.example.Thing",
         "unsupported: Packages.com.example.Thing is not available"},
        {"JavaAdapter", "new JavaAdapter()", "unsupported: JavaAdapter is not available"},
        {"Jsoup.connect", "org.jsoup.Jsoup.connect('https://x')",
         "unsupported: org.jsoup.Jsoup.connect is not available: use java.ajax or java.connect"},
    };
    // Exact match, so the full unsupported text, class path included, is part of what is tested.
    for (const auto& c : cases) {
        EXPECT_EQ(describe(run(c.code)), c.expected) << c.label;
    }
}

// Host functions that have no counterpart here report unsupported with a reason, and common
// globals of other script hosts are absent.
TEST_F(JavaApiTest, WhatCannotRunHereSaysSo) {
    // queryBase64TTF and replaceFont list only the start of their text, which the prefix check
    // accepts. The last case shows the refusal is an ordinary catchable error whose message is the
    // description without the 'unsupported: ' prefix.
    const ScriptCase cases[] = {
        {"webView", "java.webView('', 'https://x', '')",
         "unsupported: java.webView is not available: it needs a web browser, which this program "
         "does not run"},
        {"startBrowserAwait", "java.startBrowserAwait('https://x', 'verify')",
         "unsupported: java.startBrowserAwait is not available: it needs a person at a browser "
         "or a captcha"},
        {"startBrowser", "java.startBrowser('https://x', 'verify')",
         "unsupported: java.startBrowser is not available"},
        {"getVerificationCode", "java.getVerificationCode('https://x/c.png')",
         "unsupported: java.getVerificationCode is not available"},
        {"queryTTF", "java.queryTTF('')",
         "unsupported: java.queryTTF is not available: font de-obfuscation is not supported"},
        {"queryBase64TTF", "java.queryBase64TTF('')", "unsupported: java.queryBase64TTF"},
        {"replaceFont", "java.replaceFont('', null, null)", "unsupported: java.replaceFont"},
        {"getZipStringContent", "java.getZipStringContent('https://x/a.zip', 'a.txt')",
         "unsupported: java.getZipStringContent is not available: archives are not read"},
        {"readFile", "java.readFile('/etc/passwd')",
         "unsupported: java.readFile is not available: scripts have no file access"},
        {"source.login", "source.login()", "unsupported: source.login is not available"},
        {"no Qt object, no import", "typeof Qt + typeof print + typeof console + typeof require",
         "\"undefinedundefinedundefinedundefined\""},
        {"caught like any error", "try { java.webView() } catch (e) { 'caught: ' + e.message }",
         "\"caught: java.webView is not available: it needs a web browser, which this program "
         "does not run\""},
    };
    // Same prefix comparison as the first test: the expected text may stop short of the full
    // message.
    for (const auto& c : cases) {
        const std::string got = describe(run(c.code));
        EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << c.label;
    }
}

} // namespace
} // namespace tovani::script::test
