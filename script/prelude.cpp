/*
 * Holds the JavaScript prelude as one raw string literal; evaluating it yields a function that
 * takes the HostBridge as B. Calling that function patches missing built-ins and defines java,
 * source, cookie, cache, book and chapter over B. It also places the Packages roots and importers
 * on the global object and gives the global object a proxy prototype that resolves unknown names
 * in the innermost call scope. Last, it snapshots the globals and built-ins for restoreBuiltins
 * and returns the helpers. run and loadLibrary keep that scope stack in frames, cut to the given
 * depth, and return the FAILED sentinel on an exception, whose error takeFailure hands back once.
 */
#include "script/prelude.h"

namespace tovani::script {

// The JavaScript half of the host API, run once per engine. It receives the HostBridge as B and
// returns the helpers the C++ side calls (run, loadLibrary, wrappers, the bound objects).
//
// What scripts see:
// - java: the `java` of Legado for every role (functions needing a host the call lacks throw);
//   byte arrays are arrays of signed numbers like Java's byte[]; typed arrays and ArrayBuffers
//   are accepted wherever bytes are;
// - source, cookie, cache, book, chapter: proxies over the host interfaces (fields by name,
//   getX() getters, Legado's methods);
// - elements: select attr text ownText html outerHtml tagName first last get eq size length
//   isEmpty toArray forEach eachText eachAttr id className val absUrl hasText, indexable and
//   iterable, String(e) is the outer HTML;
// - responses: body code message headers header url statusCode cookies raw bytes;
// - Packages, JavaImporter, importPackage, importClass and the package roots javax, org,
//   android, com: only javax.crypto's Cipher and key specs, android.util.Base64,
//   java.util.Base64 and Arrays, java.lang.String, java.net.URLEncoder/URLDecoder and
//   org.jsoup.Jsoup.parse; any other class fails as unsupported, naming it;
// - String.prototype.getBytes(charset), and the ES2019-2022 built-ins this engine lacks
//   (replaceAll, matchAll, trimStart/End, at, flat, flatMap, findLast, Object.fromEntries).
const char* prelude_source() {
    // The literal has static storage, so the returned pointer stays valid for the whole program
    // and is never freed. The JS delimiter lets the text hold quotes, backslashes and parentheses
    // unescaped, as long as it never contains the closing sequence. The helper names returned at
    // its end must match those JsValues reads. byteList turns an ArrayBuffer holding byte 255 into
    // -1 through Int8Array, but a Uint8Array holding 255 into 255. The snapshot is taken after
    // every prelude global exists, so restoreBuiltins keeps the prelude's own definitions and
    // removes only what later scripts add.
    return R"JS(
(function (B) {
'use strict';
var global = Function('return this')();
var hasOwn = Object.prototype.hasOwnProperty;
var objectProto = Object.prototype;
var defineProperty = Object.defineProperty;
var slice = Array.prototype.slice;

function hidden(o, name, value) {
    defineProperty(o, name, { value: value, writable: false, enumerable: false, configurable: false });
}
function builtin(o, name, value) {
    defineProperty(o, name, { value: value, writable: true, enumerable: false, configurable: true });
}
function str(x) { return x === undefined || x === null ? '' : String(x); }

// ---- failures the C++ side reports by kind
function marked(kind, message) {
    var e = new Error(message);
    hidden(e, '__tovaniKind', kind);
    return e;
}
function unsupported(what, why) {
    throw marked('unsupported', what + ' is not available' + (why ? ': ' + why : ''));
}

// ---- bytes: Java's byte[] as arrays of signed numbers
function toBytes(buffer) { return slice.call(new Int8Array(buffer)); }
function bytesIn(x) {
    if (x === undefined || x === null) return '';
    if (typeof x === 'string') return x;
    if (x instanceof String) return String(x);
    if (x instanceof ArrayBuffer) return x;
    if (ArrayBuffer.isView(x)) return new Uint8Array(x.buffer, x.byteOffset, x.byteLength).slice().buffer;
    if (typeof x === 'object' && typeof x.length === 'number') return Uint8Array.from(x).buffer;
    return String(x);
}
function bytesBuffer(x) {
    var b = bytesIn(x);
    return typeof b === 'string' ? B.strToBytes(b, '') : b;
}

// ---- missing built-ins (Rhino has them)
function escapeRegExp(s) { return s.replace(/[.*+?^${}()|[\]\\\/]/g, '\\$&'); }
builtin(String.prototype, 'replaceAll', function (search, replacement) {
    if (search instanceof RegExp) {
        if (search.flags.indexOf('g') < 0) throw new TypeError('replaceAll needs a global RegExp');
        return this.replace(search, replacement);
    }
    return String(this).replace(new RegExp(escapeRegExp(String(search)), 'g'), replacement);
});
builtin(String.prototype, 'matchAll', function (re) {
    var r = re instanceof RegExp ? new RegExp(re.source, re.flags.indexOf('g') < 0 ? re.flags + 'g' : re.flags)
                                 : new RegExp(String(re), 'g');
    var s = String(this), matches = [], m;
    while ((m = r.exec(s)) !== null) {
        matches.push(m);
        if (m[0] === '') r.lastIndex++;
    }
    return matches[Symbol.iterator]();
});
builtin(String.prototype, 'trimStart', function () { return String(this).replace(/^\s+/, ''); });
builtin(String.prototype, 'trimEnd', function () { return String(this).replace(/\s+$/, ''); });
builtin(String.prototype, 'trimLeft', String.prototype.trimStart);
builtin(String.prototype, 'trimRight', String.prototype.trimEnd);
function at(i) {
    var n = this.length, k = Math.trunc(i) || 0;
    if (k < 0) k += n;
    return k < 0 || k >= n ? undefined : this[k];
}
builtin(String.prototype, 'at', function (i) { return at.call(String(this), i); });
builtin(Array.prototype, 'at', at);
builtin(Array.prototype, 'flat', function flat(depth) {
    var d = depth === undefined ? 1 : Math.trunc(depth) || 0, out = [];
    (function add(list, level) {
        for (var i = 0; i < list.length; i++) {
            if (!(i in list)) continue;
            if (Array.isArray(list[i]) && level > 0) add(list[i], level - 1); else out.push(list[i]);
        }
    })(this, d);
    return out;
});
builtin(Array.prototype, 'flatMap', function (fn, self) { return this.map(fn, self).flat(1); });
builtin(Array.prototype, 'findLast', function (fn, self) {
    for (var i = this.length - 1; i >= 0; i--) if (fn.call(self, this[i], i, this)) return this[i];
    return undefined;
});
builtin(Array.prototype, 'findLastIndex', function (fn, self) {
    for (var i = this.length - 1; i >= 0; i--) if (fn.call(self, this[i], i, this)) return i;
    return -1;
});
builtin(Object, 'fromEntries', function (entries) {
    var o = {};
    for (var e of entries) o[e[0]] = e[1];
    return o;
});
// Java's String#getBytes on every string, for scripts that treat strings as Java's.
builtin(String.prototype, 'getBytes', function (charset) {
    return toBytes(B.strToBytes(String(this), str(charset)));
});

// ---- scopes
// The innermost call's scope is last; names the global object lacks resolve there.
var frames = [];
var scopeTraps = {
    has: function (t, k) {
        var s = frames[frames.length - 1];
        return typeof k === 'string' && s !== undefined && k in s;
    },
    get: function (t, k) {
        var s = frames[frames.length - 1];
        if (typeof k === 'string' && s !== undefined && k in s) return s[k];
        if (k in objectProto) return objectProto[k];
        if (typeof k !== 'string') return undefined;
        throw new ReferenceError(k + ' is not defined');
    },
    set: function (t, k, v) {
        var s = frames[frames.length - 1];
        if (s === undefined || typeof k !== 'string') return false;
        if (!hasOwn.call(s, k) && k in s) throw new TypeError(k + ' is a jsLib name; the jsLib scope is sealed');
        s[k] = v;
        return true;
    }
};
var emptyScope = Object.freeze(Object.create(null));
var FAILED = Object.freeze({});
var lastFailure;
function scopeFor(base, names, values) {
    var scope = Object.create(base);
    if (names !== null) {
        for (var i = 0; i < names.length; i++) {
            defineProperty(scope, names[i], { value: values[i], writable: true, enumerable: true, configurable: true });
        }
    }
    return scope;
}
// Runs one call: fn(...values) with `this` the call's scope, `depth` calls already running.
function run(fn, base, names, depth, ...values) {
    var scope = scopeFor(base, names, values);
    frames.length = depth;
    frames.push(scope);
    try {
        var r = fn.apply(scope, values);
        return r instanceof String || r instanceof Number || r instanceof Boolean ? r.valueOf() : r;
    } catch (e) {
        lastFailure = e;
        return FAILED;
    } finally {
        frames.length = depth;
    }
}
function takeFailure() { var f = lastFailure; lastFailure = undefined; return f; }
function setDepth(depth) { frames.length = depth; }

// Indirect eval from sloppy code: var and function declarations then land on the global object.
var globalEval = Function('code', 'return (0, eval)(code);');
// A jsLib runs as global code; its var and function declarations are then moved off the global
// object, its top-level let/const/class read back through getters, and the whole sealed.
function loadLibrary(code, lexicalNames, names, depth, ...values) {
    var before = new Set(Object.getOwnPropertyNames(global));
    var builder = scopeFor(emptyScope, names, values);
    var own = new Set(names);
    frames.length = depth;
    frames.push(builder);
    var moved = [];
    try {
        var capture = lexicalNames.length === 0 ? '' :
            '\n;({' + lexicalNames.map(function (n) { return 'get ' + n + '() { return ' + n + '; }'; }).join(',') + '})';
        var captured = globalEval(code + capture);
        var scope = Object.create(null);
        Object.getOwnPropertyNames(global).forEach(function (n) {
            if (!before.has(n)) moved.push(n);
        });
        moved.forEach(function (n) { defineProperty(scope, n, Object.getOwnPropertyDescriptor(global, n)); });
        Reflect.ownKeys(builder).forEach(function (k) {
            if (!own.has(k)) defineProperty(scope, k, Object.getOwnPropertyDescriptor(builder, k));
        });
        lexicalNames.forEach(function (n) {
            if (hasOwn.call(scope, n) || captured === null || typeof captured !== 'object') return;
            var d = Object.getOwnPropertyDescriptor(captured, n);
            if (d && d.get) defineProperty(scope, n, { get: d.get, enumerable: true, configurable: false });
        });
        return Object.freeze(scope);
    } catch (e) {
        lastFailure = e;
        return FAILED;
    } finally {
        Object.getOwnPropertyNames(global).forEach(function (n) {
            if (!before.has(n)) Reflect.deleteProperty(global, n);
        });
        frames.length = depth;
    }
}

// ---- elements (jsoup's Element and Elements)
var ElementProto = {
    select: function (css) { return wrapElements(this.__h.select(str(css))); },
    attr: function (name) { return this.__h.attr(str(name)); },
    hasAttr: function (name) { return this.__h.attr(str(name)) !== ''; },
    absUrl: function (name) { return this.__h.attr('abs:' + str(name)); },
    id: function () { return this.__h.attr('id'); },
    className: function () { return this.__h.attr('class'); },
    val: function () { return this.__h.attr('value'); },
    text: function () { return this.__h.text(); },
    ownText: function () { return this.__h.ownText(); },
    hasText: function () { return this.__h.text() !== ''; },
    html: function () { return this.__h.html(); },
    outerHtml: function () { return this.__h.outerHtml(); },
    tagName: function () { return this.__h.tagName(); },
    nodeName: function () { return this.__h.tagName(); },
    size: function () { return this.__h.size(); },
    isEmpty: function () { return this.__h.size() === 0; },
    get: function (i) { return wrapElements(this.__h.get(i | 0)); },
    eq: function (i) { return wrapElements(this.__h.get(i | 0)); },
    first: function () { return this.__h.single() ? this : this.get(0); },
    last: function () { return this.__h.single() ? this : this.get(this.__h.size() - 1); },
    toArray: function () {
        var out = [], n = this.__h.size();
        for (var i = 0; i < n; i++) out.push(wrapElements(this.__h.get(i)));
        return out;
    },
    forEach: function (fn, self) { this.toArray().forEach(fn, self); },
    eachText: function () {
        return this.toArray().map(function (e) { return e.text(); }).filter(function (t) { return t !== ''; });
    },
    eachAttr: function (name) {
        return this.toArray().map(function (e) { return e.attr(name); }).filter(function (t) { return t !== ''; });
    },
    toString: function () { return this.__h.outerHtml(); }
};
defineProperty(ElementProto, 'length', { get: function () { return this.__h.size(); } });
defineProperty(ElementProto, Symbol.iterator, { value: function () { return this.toArray()[Symbol.iterator](); } });
Object.freeze(ElementProto);
function isIndex(k) { return typeof k === 'string' && k !== '' && String(k >>> 0) === k; }
var listTraps = {
    get: function (t, k, r) {
        if (isIndex(k)) { var e = t.get(+k); return e === null ? undefined : e; }
        return Reflect.get(t, k, r);
    },
    has: function (t, k) { return isIndex(k) ? +k < t.__h.size() : k in t; }
};
function wrapElements(h) {
    if (h === null || h === undefined) return null;
    var o = Object.create(ElementProto);
    hidden(o, '__h', h);
    return h.single() ? o : new Proxy(o, listTraps);
}

// ---- responses (OkHttp's Response as StrResponse shows it, jsoup's Connection.Response)
function headerObject(h) {
    var names = Object.keys(h);
    function find(name) {
        var lower = String(name).toLowerCase();
        for (var i = 0; i < names.length; i++) if (names[i].toLowerCase() === lower) return h[names[i]];
        return null;
    }
    hidden(h, 'get', find);
    hidden(h, 'values', function (name) { var v = find(name); return v === null ? [] : v.split(', '); });
    hidden(h, 'names', function () { return names.slice(); });
    hidden(h, 'toMultimap', function () {
        var m = {};
        names.forEach(function (n) { m[n] = h[n].split(', '); });
        return m;
    });
    return h;
}
var ResponseProto = {
    body: function () { return this.__h.body(); },
    code: function () { return this.__h.code(); },
    statusCode: function () { return this.__h.code(); },
    message: function () { return this.__h.message(); },
    statusMessage: function () { return this.__h.message(); },
    url: function () { return this.__h.url(); },
    headers: function () { return headerObject(this.__h.headers()); },
    header: function (name) { return this.__h.header(str(name)); },
    cookies: function () { return this.__h.cookies(); },
    cookie: function (name) { var c = this.__h.cookies()[str(name)]; return c === undefined ? null : c; },
    bytes: function () { return toBytes(this.__h.rawBytes()); },
    bodyAsBytes: function () { return toBytes(this.__h.rawBytes()); },
    isSuccessful: function () { var c = this.__h.code(); return c >= 200 && c < 300; },
    raw: function () {
        var self = this;
        return {
            code: function () { return self.code(); },
            message: function () { return self.message(); },
            headers: function () { return self.headers(); },
            header: function (n) { return self.header(n); },
            isSuccessful: function () { return self.isSuccessful(); },
            request: function () { return { url: function () { return self.url(); } }; },
            body: function () {
                return { string: function () { return self.body(); }, bytes: function () { return self.bytes(); } };
            },
            toString: function () { return self.body(); }
        };
    },
    toString: function () { return this.__h.body(); }
};
Object.freeze(ResponseProto);
function wrapResponse(h) {
    if (h === null || h === undefined) return null;
    var o = Object.create(ResponseProto);
    hidden(o, '__h', h);
    return o;
}
function responses(list) { return Array.prototype.map.call(list, wrapResponse); }

// ---- ciphers (Hutool's SymmetricCrypto as createSymmetricCrypto returns it)
var CipherProto = {
    decrypt: function (data) { return toBytes(this.__h.decrypt(bytesIn(data))); },
    decryptStr: function (data, charset) { return B.bytesToStr(this.__h.decrypt(bytesIn(data)), str(charset)); },
    encrypt: function (data) { return toBytes(this.__h.encrypt(bytesIn(data))); },
    encryptBase64: function (data) { return B.base64Encode(this.__h.encrypt(bytesIn(data)), 2); },
    encryptHex: function (data) { return B.hexEncode(this.__h.encrypt(bytesIn(data))); }
};
Object.freeze(CipherProto);
function cipher(transformation, key, iv) {
    var o = Object.create(CipherProto);
    hidden(o, '__h', B.createCipher(str(transformation), bytesIn(key),
                                    iv === undefined || iv === null ? '' : bytesIn(iv)));
    return o;
}
function base64Bytes(s) { return toBytes(B.base64DecodeToBytes(str(s))); }

// ---- java
function headersJson(h) {
    if (h === undefined || h === null) return '';
    return typeof h === 'string' || h instanceof String ? String(h) : JSON.stringify(h);
}
function headersValue(h) {
    if (h === undefined || h === null) return null;
    if (typeof h === 'string' || h instanceof String) {
        try { return JSON.parse(String(h)); } catch (e) { return null; }
    }
    return h;
}
// The target mirrors the request's headers whenever keys are listed (this engine's proxies
// cannot describe properties their target lacks).
function syncHeaders(t, map) {
    Object.keys(t).forEach(function (k) { delete t[k]; });
    Object.keys(map).forEach(function (k) { t[k] = map[k]; });
}
var headerMapTraps = {
    get: function (t, k) {
        if (typeof k !== 'string') return undefined;
        var map = B.headerMap();
        switch (k) {
        case 'put': return function (name, value) { var old = map[str(name)]; B.setHeader(str(name), value === undefined ? null : value); return old === undefined ? null : old; };
        case 'get': return function (name) { var v = map[str(name)]; return v === undefined ? null : v; };
        case 'remove': return function (name) { var old = map[str(name)]; B.setHeader(str(name), null); return old === undefined ? null : old; };
        case 'putAll': return function (o) { Object.keys(o).forEach(function (n) { B.setHeader(n, o[n]); }); };
        case 'containsKey': return function (name) { return hasOwn.call(map, str(name)); };
        case 'keySet': return function () { return Object.keys(map); };
        case 'size': return function () { return Object.keys(map).length; };
        case 'isEmpty': return function () { return Object.keys(map).length === 0; };
        case 'toString': return function () { return JSON.stringify(map); };
        }
        return hasOwn.call(map, k) ? map[k] : undefined;
    },
    set: function (t, k, v) { if (typeof k === 'string') B.setHeader(k, v === undefined ? null : v); return true; },
    deleteProperty: function (t, k) { if (typeof k === 'string') B.setHeader(k, null); return true; },
    has: function (t, k) { return typeof k === 'string' && hasOwn.call(B.headerMap(), k); },
    ownKeys: function (t) { syncHeaders(t, B.headerMap()); return Reflect.ownKeys(t); }
};
var headerMap = new Proxy({}, headerMapTraps);

var java = {
    // network
    ajax: function (url) { if (Array.isArray(url)) url = url[0]; return B.ajax(str(url)); },
    ajaxAll: function (urls) { return responses(B.ajaxAll(Array.prototype.map.call(urls || [], str))); },
    connect: function (url, header) { return wrapResponse(B.connect(str(url), headersJson(header))); },
    get: function (a, b) {
        if (arguments.length < 2) return B.get(str(a));
        return wrapResponse(B.request('GET', str(a), headersValue(b), ''));
    },
    post: function (url, body, header) { return wrapResponse(B.request('POST', str(url), headersValue(header), str(body))); },
    head: function (url, header) { return wrapResponse(B.request('HEAD', str(url), headersValue(header), '')); },
    getCookie: function (url, name) { return B.getCookie(str(url), str(name)); },
    importScript: function (path) {
        path = str(path);
        if (/^https?:\/\//i.test(path)) return B.ajax(path);
        unsupported('java.importScript("' + path + '")', 'only http(s) URLs can be imported');
    },
    // the rule evaluator
    getString: function (rule, ctx, isUrl) {
        if (typeof ctx === 'boolean') { isUrl = ctx; ctx = null; }
        return B.getString(str(rule), ctx === undefined ? null : ctx, !!isUrl);
    },
    getStringList: function (rule, ctx, isUrl) {
        if (typeof ctx === 'boolean') { isUrl = ctx; ctx = null; }
        return B.getStringList(str(rule), ctx === undefined ? null : ctx, !!isUrl);
    },
    getElement: function (rule) { return B.getElement(str(rule)); },
    getElements: function (rule) { return B.getElements(str(rule)); },
    setContent: function (content, baseUrl) { B.setContent(content === undefined ? null : content, str(baseUrl)); },
    setBaseUrl: function (url) { B.setBaseUrl(str(url)); },
    put: function (key, value) { B.put(str(key), str(value)); return value; },
    refreshTocUrl: function () { return B.refreshTocUrl(); },
    reGetBook: function () { return B.reGetBook(); },
    // the request
    initUrl: function () { B.initUrl(); },
    getStrResponse: function () { return wrapResponse(B.getStrResponse()); },
    // logging
    log: function (x) { B.log(str(x)); return x; },
    logType: function (x) { B.log(typeof x); },
    toast: function (x) { B.log(str(x)); },
    longToast: function (x) { B.log(str(x)); },
    // hashes and encodings
    md5Encode: function (s) { return B.md5Encode(str(s)); },
    md5Encode16: function (s) { return B.md5Encode16(str(s)); },
    digestHex: function (data, algorithm) { return B.digest(bytesIn(data), str(algorithm), false); },
    digestBase64Str: function (data, algorithm) { return B.digest(bytesIn(data), str(algorithm), true); },
    digestBase64: function (data, algorithm) { return B.digest(bytesIn(data), str(algorithm), true); },
    HMacHex: function (data, algorithm, key) { return B.hmac(bytesIn(data), str(algorithm), bytesIn(key), false); },
    HMacBase64: function (data, algorithm, key) { return B.hmac(bytesIn(data), str(algorithm), bytesIn(key), true); },
    base64Decode: function (s, arg) {
        return typeof arg === 'number' ? B.base64Decode(str(s), '') : B.base64Decode(str(s), str(arg));
    },
    base64DecodeToByteArray: function (s) { return base64Bytes(s); },
    base64Encode: function (s, flags) { return B.base64Encode(bytesIn(s), flags === undefined ? 2 : flags | 0); },
    hexDecodeToString: function (hex) { return B.hexDecodeToString(str(hex)); },
    hexDecodeToByteArray: function (hex) { return toBytes(B.hexDecodeToBytes(str(hex))); },
    hexEncodeToString: function (s) { return B.hexEncode(bytesIn(s)); },
    encodeURI: function (s, charset) { return B.encodeURI(str(s), str(charset)); },
    utf8ToGbk: function (s) { return B.bytesToStr(B.strToBytes(str(s), 'GBK'), 'GBK'); },
    strToBytes: function (s, charset) { return toBytes(B.strToBytes(str(s), str(charset))); },
    bytesToStr: function (b, charset) { return B.bytesToStr(bytesIn(b), str(charset)); },
    // ciphers
    createSymmetricCrypto: cipher,
    aesBase64DecodeToString: function (data, key, transformation, iv) {
        return B.aesBase64DecodeToString(str(data), str(key), str(transformation), str(iv));
    },
    aesBase64DecodeToByteArray: function (data, key, transformation, iv) {
        return cipher(transformation, key, iv).decrypt(base64Bytes(data));
    },
    aesDecodeToString: function (data, key, transformation, iv) { return cipher(transformation, key, iv).decryptStr(data); },
    aesDecodeToByteArray: function (data, key, transformation, iv) { return cipher(transformation, key, iv).decrypt(data); },
    aesEncodeToString: function (data, key, transformation, iv) {
        return B.bytesToStr(bytesBuffer(cipher(transformation, key, iv).encrypt(data)), '');
    },
    aesEncodeToByteArray: function (data, key, transformation, iv) { return cipher(transformation, key, iv).encrypt(data); },
    aesEncodeToBase64String: function (data, key, transformation, iv) { return cipher(transformation, key, iv).encryptBase64(data); },
    aesEncodeToBase64ByteArray: function (data, key, transformation, iv) {
        return toBytes(B.strToBytes(cipher(transformation, key, iv).encryptBase64(data), ''));
    },
    aesDecodeArgsBase64Str: function (data, key, mode, padding, iv) {
        return cipher('AES/' + mode + '/' + padding, base64Bytes(key), base64Bytes(iv)).decryptStr(data);
    },
    aesEncodeArgsBase64Str: function (data, key, mode, padding, iv) {
        return cipher('AES/' + mode + '/' + padding, base64Bytes(key), base64Bytes(iv)).encryptBase64(data);
    },
    desDecodeToString: function (data, key, transformation, iv) { return cipher(transformation, key, iv).decryptStr(data); },
    desBase64DecodeToString: function (data, key, transformation, iv) {
        return B.bytesToStr(bytesBuffer(cipher(transformation, key, iv).decrypt(base64Bytes(data))), '');
    },
    desEncodeToString: function (data, key, transformation, iv) {
        return B.bytesToStr(bytesBuffer(cipher(transformation, key, iv).encrypt(data)), '');
    },
    desEncodeToBase64String: function (data, key, transformation, iv) { return cipher(transformation, key, iv).encryptBase64(data); },
    tripleDESDecodeStr: function (data, key, mode, padding, iv) {
        return cipher('DESede/' + mode + '/' + padding, key, iv).decryptStr(data);
    },
    tripleDESDecodeArgsBase64Str: function (data, key, mode, padding, iv) {
        return cipher('DESede/' + mode + '/' + padding, base64Bytes(key), base64Bytes(iv)).decryptStr(data);
    },
    tripleDESEncodeBase64Str: function (data, key, mode, padding, iv) {
        return cipher('DESede/' + mode + '/' + padding, key, iv).encryptBase64(data);
    },
    tripleDESEncodeArgsBase64Str: function (data, key, mode, padding, iv) {
        return cipher('DESede/' + mode + '/' + padding, base64Bytes(key), base64Bytes(iv)).encryptBase64(data);
    },
    // time and text
    timeFormat: function (ms) { return B.timeFormat(Number(ms)); },
    timeFormatUTC: function (ms, pattern, offset) { return B.timeFormatUTC(Number(ms), str(pattern), Number(offset) || 0); },
    toNumChapter: function (s) { return s === undefined || s === null ? null : B.toNumChapter(String(s)); },
    t2s: function (s) { return B.chineseScript(str(s), false); },
    s2t: function (s) { return B.chineseScript(str(s), true); },
    randomUUID: function () { return B.randomUUID(); },
    androidId: function () { return B.androidId(); },
    toURL: function (url, base) {
        var u = B.toURL(str(url), str(base)), params = u.searchParams;
        hidden(params, 'get', function (name) { var v = params[str(name)]; return v === undefined ? null : v; });
        hidden(params, 'has', function (name) { return hasOwn.call(params, str(name)); });
        hidden(u, 'toString', function () { return u.href; });
        return u;
    }
};
defineProperty(java, 'url', { enumerable: true, get: function () { return B.requestUrl(); } });
defineProperty(java, 'headerMap', { enumerable: true, get: function () { return B.hasRequest() ? headerMap : null; } });

var needsBrowser = 'it needs a web browser, which this program does not run';
var needsPerson = 'it needs a person at a browser or a captcha';
[['webView', needsBrowser], ['webViewGetSource', needsBrowser], ['webViewGetOverrideUrl', needsBrowser],
 ['getWebViewUA', needsBrowser], ['startBrowser', needsPerson], ['startBrowserAwait', needsPerson],
 ['getVerificationCode', needsPerson], ['openUrl', needsPerson],
 ['queryTTF', 'font de-obfuscation is not supported'], ['queryBase64TTF', 'font de-obfuscation is not supported'],
 ['replaceFont', 'font de-obfuscation is not supported'],
 ['getZipStringContent', 'archives are not read'], ['getZipByteArrayContent', 'archives are not read'],
 ['getRarStringContent', 'archives are not read'], ['get7zStringContent', 'archives are not read'],
 ['unzipFile', 'scripts have no file access'], ['unArchiveFile', 'scripts have no file access'],
 ['downloadFile', 'scripts have no file access'], ['cacheFile', 'scripts have no file access'],
 ['readFile', 'scripts have no file access'], ['readTxtFile', 'scripts have no file access'],
 ['deleteFile', 'scripts have no file access'], ['getFile', 'scripts have no file access']
].forEach(function (entry) {
    java[entry[0]] = function () { unsupported('java.' + entry[0], entry[1]); };
});

// ---- source, cookie, cache, book, chapter
function lowerFirst(s) { return s.charAt(0).toLowerCase() + s.slice(1); }
function getterName(k) { var m = /^get([A-Z]\w*)$/.exec(k); return m ? lowerFirst(m[1]) : null; }
function parsedOrNull(text) {
    if (text === '') return null;
    try { return JSON.parse(text); } catch (e) { return null; }
}
var sourceMethods = {
    getKey: function () { return B.sourceKey(); },
    getVariable: function () { return B.sourceGetVariable(); },
    setVariable: function (v) { B.sourceSetVariable(str(v)); },
    put: function (k, v) { B.sourcePut(str(k), str(v)); return v; },
    get: function (k) { return B.sourceGet(str(k)); },
    getLoginInfoMap: function () { return B.sourceLoginInfoMap(); },
    getLoginInfo: function () { var m = B.sourceLoginInfoMap(); return m === null ? null : JSON.stringify(m); },
    getLoginHeader: function () { var h = B.sourceLoginHeader(); return h === '' ? null : h; },
    getLoginHeaderMap: function () { return parsedOrNull(B.sourceLoginHeader()); },
    putLoginHeader: function (json) { B.sourcePutLoginHeader(headersJson(json)); },
    removeLoginHeader: function () { B.sourceRemoveLoginHeader(); },
    login: function () { unsupported('source.login', 'logging in runs in the program, not in a script'); },
    putLoginInfo: function () { unsupported('source.putLoginInfo', 'login details are kept by the program'); },
    toString: function () { return B.sourceKey(); }
};
function fieldProxy(methods, read, write) {
    return new Proxy(methods, {
        get: function (t, k) {
            if (hasOwn.call(t, k)) return t[k];
            if (typeof k !== 'string') return undefined;
            var g = getterName(k);
            if (g !== null) return function () { return read(g); };
            return read(k);
        },
        set: function (t, k, v) { if (typeof k === 'string') write(k, v); return true; },
        has: function (t, k) { return hasOwn.call(t, k) || (typeof k === 'string' && read(k) !== null); }
    });
}
var source = fieldProxy(Object.freeze(sourceMethods), function (k) { return B.sourceField(k); },
                        function (k) { unsupported('source.' + k + ' =', 'source fields are read-only'); });
var cookie = Object.freeze({
    getCookie: function (url) { return B.cookieGet(str(url)); },
    getKey: function (url, name) { return B.cookieKey(str(url), str(name)); },
    setCookie: function (url, cookies) { B.cookieSet(str(url), str(cookies)); },
    replaceCookie: function (url, cookies) { B.cookieReplace(str(url), str(cookies)); },
    removeCookie: function (url) { B.cookieRemove(str(url)); }
});
function cacheText(v) {
    return typeof v === 'string' || v instanceof String || typeof v !== 'object' || v === null ? str(v) : JSON.stringify(v);
}
var cache = Object.freeze({
    put: function (k, v, seconds) { B.cachePut(str(k), cacheText(v), Number(seconds) || 0); },
    get: function (k) { return B.cacheGet(str(k)); },
    'delete': function (k) { B.cacheDelete(str(k)); },
    putFile: function (k, v, seconds) { B.cachePut(str(k), cacheText(v), Number(seconds) || 0); },
    getFile: function (k) { return B.cacheGet(str(k)); },
    putMemory: function (k, v) { B.cachePutMemory(str(k), v === undefined ? null : v); },
    getFromMemory: function (k) { return B.cacheGetMemory(str(k)); },
    deleteMemory: function (k) { B.cacheDeleteMemory(str(k)); }
});
function record(which) {
    var methods = Object.freeze({
        getVariable: function (k) { return arguments.length === 0 ? B.recordField(which, 'variable') : B.recordGetVariable(which, str(k)); },
        putVariable: function (k, v) { B.recordPutVariable(which, str(k), str(v)); },
        setReverseToc: function (b) { B.recordSetReverseToc(which, !!b); },
        toString: function () { return '[' + (which === 0 ? 'book' : 'chapter') + ' ' + str(B.recordField(which, 'name') || B.recordField(which, 'title')) + ']'; }
    });
    return fieldProxy(methods, function (k) { return B.recordField(which, k); },
                      function (k, v) { B.recordSetField(which, k, v === undefined ? null : v); });
}
var book = record(0);
var chapter = record(1);

// ---- Java classes
function SecretKeySpec(key, a, b, c) {
    if (!(this instanceof SecretKeySpec)) return Reflect.construct(SecretKeySpec, arguments);
    var bytes = toBytes(bytesBuffer(key));
    if (arguments.length >= 4) { bytes = bytes.slice(a, a + b); a = c; }
    hidden(this, 'key', bytes);
    hidden(this, 'algorithm', str(a));
}
SecretKeySpec.prototype.getEncoded = function () { return this.key.slice(); };
SecretKeySpec.prototype.getAlgorithm = function () { return this.algorithm; };
SecretKeySpec.prototype.getFormat = function () { return 'RAW'; };
function IvParameterSpec(iv, offset, length) {
    if (!(this instanceof IvParameterSpec)) return Reflect.construct(IvParameterSpec, arguments);
    var bytes = toBytes(bytesBuffer(iv));
    hidden(this, 'iv', arguments.length >= 3 ? bytes.slice(offset, offset + length) : bytes);
}
IvParameterSpec.prototype.getIV = function () { return this.iv.slice(); };
function GCMParameterSpec(tagBits, iv) {
    if (!(this instanceof GCMParameterSpec)) return Reflect.construct(GCMParameterSpec, arguments);
    hidden(this, 'tagBits', tagBits | 0);
    hidden(this, 'iv', toBytes(bytesBuffer(iv)));
}
GCMParameterSpec.prototype.getIV = function () { return this.iv.slice(); };
GCMParameterSpec.prototype.getTLen = function () { return this.tagBits; };
var CipherInstance = {
    init: function (mode, key, params) {
        var keyBytes = key && typeof key.getEncoded === 'function' ? key.getEncoded() : key;
        var iv = params && typeof params.getIV === 'function' ? params.getIV() : null;
        this.mode = mode | 0;
        this.iv = iv;
        this.pending = [];
        this.h = B.createCipher(this.transformation, bytesBuffer(keyBytes), iv === null ? '' : bytesBuffer(iv));
    },
    update: function (data) {
        this.pending = this.pending.concat(toBytes(bytesBuffer(data)));
        return [];
    },
    doFinal: function (data) {
        if (!this.h) throw new Error('Cipher not initialized');
        var input = data === undefined ? this.pending : this.pending.concat(toBytes(bytesBuffer(data)));
        this.pending = [];
        var buffer = Uint8Array.from(input).buffer;
        return toBytes(this.mode === 1 ? this.h.encrypt(buffer) : this.h.decrypt(buffer));
    },
    getIV: function () { return this.iv; },
    getBlockSize: function () { return this.h ? this.h.blockSize() : 0; },
    getAlgorithm: function () { return this.transformation; }
};
Object.freeze(CipherInstance);
var Cipher = Object.freeze({
    ENCRYPT_MODE: 1, DECRYPT_MODE: 2, WRAP_MODE: 3, UNWRAP_MODE: 4,
    getInstance: function (transformation) {
        var c = Object.create(CipherInstance);
        c.transformation = str(transformation);
        return c;
    }
});
var AndroidBase64 = Object.freeze({
    DEFAULT: 0, NO_PADDING: 1, NO_WRAP: 2, CRLF: 4, URL_SAFE: 8, NO_CLOSE: 16,
    decode: function (s) {
        return toBytes(B.base64DecodeToBytes(typeof s === 'string' || s instanceof String ? String(s) : B.bytesToStr(bytesIn(s), 'ISO-8859-1')));
    },
    encodeToString: function (bytes, flags) { return B.base64Encode(bytesIn(bytes), flags | 0); },
    encode: function (bytes, flags) { return toBytes(B.strToBytes(B.base64Encode(bytesIn(bytes), flags | 0), '')); }
});
function javaEncoder(flags) {
    return Object.freeze({
        encodeToString: function (b) { return B.base64Encode(bytesIn(b), flags); },
        encode: function (b) { return toBytes(B.strToBytes(B.base64Encode(bytesIn(b), flags), '')); },
        withoutPadding: function () { return javaEncoder(flags | 1); }
    });
}
var javaDecoder = Object.freeze({ decode: function (s) { return AndroidBase64.decode(s); } });
var JavaBase64 = Object.freeze({
    getEncoder: function () { return javaEncoder(2); },
    getUrlEncoder: function () { return javaEncoder(2 | 8); },
    getDecoder: function () { return javaDecoder; },
    getUrlDecoder: function () { return javaDecoder; },
    getMimeDecoder: function () { return javaDecoder; }
});
function padded(a, from, to) {
    var out = [];
    for (var i = from; i < to; i++) out.push(i < a.length ? a[i] : 0);
    return out;
}
var Arrays = Object.freeze({
    copyOf: function (a, n) { return padded(a, 0, n); },
    copyOfRange: function (a, from, to) { return padded(a, from, to); },
    toString: function (a) { return a === null || a === undefined ? 'null' : '[' + Array.prototype.join.call(a, ', ') + ']'; },
    equals: function (a, b) {
        if (a === b) return true;
        if (!a || !b || a.length !== b.length) return false;
        for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
        return true;
    },
    fill: function (a, from, to, v) {
        if (arguments.length === 2) { v = from; from = 0; to = a.length; }
        for (var i = from; i < to; i++) a[i] = v;
    },
    asList: function () { return slice.call(arguments.length === 1 && Array.isArray(arguments[0]) ? arguments[0] : arguments); }
});
function JavaString(x, a, b, c) {
    var text;
    if (x === undefined || x === null) text = '';
    else if (typeof x === 'string' || x instanceof String) text = String(x);
    else if (arguments.length >= 4) text = B.bytesToStr(bytesBuffer(slice.call(x, a, a + b)), str(c));
    else text = B.bytesToStr(bytesIn(x), typeof a === 'number' ? '' : str(a));
    return new String(text);
}
JavaString.valueOf = function (x) { return String(x); };
var classes = {
    'javax.crypto.Cipher': Cipher,
    'javax.crypto.spec.SecretKeySpec': SecretKeySpec,
    'javax.crypto.spec.IvParameterSpec': IvParameterSpec,
    'javax.crypto.spec.GCMParameterSpec': GCMParameterSpec,
    'android.util.Base64': AndroidBase64,
    'java.util.Base64': JavaBase64,
    'java.util.Arrays': Arrays,
    'java.lang.String': JavaString,
    'java.net.URLEncoder': Object.freeze({ encode: function (s, cs) { return B.encodeURI(str(s), str(cs)); } }),
    'java.net.URLDecoder': Object.freeze({ decode: function (s, cs) { return B.urlDecode(str(s), str(cs)); } }),
    'org.jsoup.Jsoup': Object.freeze({
        parse: function (html) { return B.parseHtml(str(html)); },
        parseBodyFragment: function (html) { return B.parseHtml(str(html)); },
        connect: function () { unsupported('org.jsoup.Jsoup.connect', 'use java.ajax or java.connect'); }
    })
};
[SecretKeySpec, IvParameterSpec, GCMParameterSpec, JavaString].forEach(function (f) {
    Object.freeze(f.prototype);
    Object.freeze(f);
});
var packagePaths = new WeakMap();
var packages = new Map();
function javaPackage(path) {
    if (packages.has(path)) return packages.get(path);
    var p = new Proxy(function () {}, {
        get: function (t, k) {
            if (typeof k !== 'string') return undefined;
            if (k === 'toString' || k === 'valueOf') return function () { return '[JavaPackage ' + path + ']'; };
            var full = path === '' ? k : path + '.' + k;
            if (hasOwn.call(classes, full)) return classes[full];
            if (/^[A-Z]/.test(k) || path.split('.').length >= 6) unsupported('Packages.' + full);
            return javaPackage(full);
        },
        set: function () { return true; },
        has: function () { return false; },
        apply: function () { unsupported('Packages.' + path); },
        construct: function () { unsupported('Packages.' + path); }
    });
    packages.set(path, p);
    packagePaths.set(p, path);
    return p;
}
function classesOf(pkg) {
    var path = packagePaths.get(pkg), out = [];
    if (path !== undefined) {
        Object.keys(classes).forEach(function (full) {
            var dot = full.lastIndexOf('.');
            if (full.slice(0, dot) === path) out.push([full.slice(dot + 1), classes[full]]);
        });
    } else {
        Object.keys(classes).forEach(function (full) {
            if (classes[full] === pkg) out.push([full.slice(full.lastIndexOf('.') + 1), pkg]);
        });
    }
    return out;
}
function JavaImporter() {
    var scope = Object.create(null);
    for (var i = 0; i < arguments.length; i++) {
        classesOf(arguments[i]).forEach(function (c) { scope[c[0]] = c[1]; });
    }
    return scope;
}
function importInto(pkg) {
    var s = frames[frames.length - 1];
    if (s !== undefined) classesOf(pkg).forEach(function (c) { s[c[0]] = c[1]; });
}
['lang', 'util', 'net', 'io', 'nio', 'security', 'text', 'math', 'time'].forEach(function (p) {
    hidden(java, p, javaPackage('java.' + p));
});
Object.freeze(java);

hidden(global, 'Packages', javaPackage(''));
hidden(global, 'javax', javaPackage('javax'));
hidden(global, 'org', javaPackage('org'));
hidden(global, 'android', javaPackage('android'));
hidden(global, 'com', javaPackage('com'));
hidden(global, 'JavaImporter', JavaImporter);
hidden(global, 'importPackage', importInto);
hidden(global, 'importClass', importInto);
hidden(global, 'JavaAdapter', function () { unsupported('JavaAdapter'); });

// ---- isolation between sources
Object.setPrototypeOf(global, new Proxy(Object.create(null), scopeTraps));
Object.freeze(Math);
Object.freeze(JSON);
Object.freeze(Reflect);
var guarded = [];
function guard(o) {
    if (o === null || (typeof o !== 'object' && typeof o !== 'function') || Object.isFrozen(o)) return;
    for (var i = 0; i < guarded.length; i++) if (guarded[i].o === o) return;
    var d = new Map();
    Reflect.ownKeys(o).forEach(function (k) { d.set(k, Object.getOwnPropertyDescriptor(o, k)); });
    guarded.push({ o: o, d: d, p: Object.getPrototypeOf(o) });
}
guard(global);
Object.getOwnPropertyNames(global).forEach(function (n) {
    var v = Object.getOwnPropertyDescriptor(global, n).value;
    if (v === null || (typeof v !== 'object' && typeof v !== 'function') || packagePaths.has(v)) return;
    guard(v);
    if (typeof v === 'function' && v.prototype) { guard(v.prototype); guard(Object.getPrototypeOf(v.prototype)); }
});
[[][Symbol.iterator](), ''[Symbol.iterator](), new Map()[Symbol.iterator](), new Set()[Symbol.iterator]()].forEach(function (it) {
    guard(Object.getPrototypeOf(it));
    guard(Object.getPrototypeOf(Object.getPrototypeOf(it)));
});
guard(Object.getPrototypeOf(Uint8Array));
guard(Object.getPrototypeOf(Uint8Array.prototype));
guard(Object.getPrototypeOf(function* () {}));
guard(Object.getPrototypeOf(function* () {}).prototype);
// Puts back every built-in and global as it was before the first call.
function restoreBuiltins() {
    guarded.forEach(function (g) {
        Reflect.ownKeys(g.o).forEach(function (k) { if (!g.d.has(k)) Reflect.deleteProperty(g.o, k); });
        g.d.forEach(function (desc, k) {
            var now = Object.getOwnPropertyDescriptor(g.o, k);
            if (!now || !Object.is(now.value, desc.value) || now.get !== desc.get || now.set !== desc.set ||
                now.writable !== desc.writable || now.enumerable !== desc.enumerable) {
                Reflect.defineProperty(g.o, k, desc);
            }
        });
        if (Object.getPrototypeOf(g.o) !== g.p) Reflect.setPrototypeOf(g.o, g.p);
    });
}

return {
    run: run, takeFailure: takeFailure, setDepth: setDepth, loadLibrary: loadLibrary,
    restoreBuiltins: restoreBuiltins, FAILED: FAILED, emptyScope: emptyScope,
    wrapElements: wrapElements, wrapResponse: wrapResponse, toBytes: toBytes,
    keysOf: function (o) { return Object.keys(o); },
    byteList: function (o) {
        if (o instanceof ArrayBuffer) return Array.from(new Int8Array(o));
        if (ArrayBuffer.isView(o)) return Array.from(o);
        return null;
    },
    java: java, source: source, cookie: cookie, cache: cache, book: book, chapter: chapter
};
})
)JS";
}

} // namespace tovani::script
