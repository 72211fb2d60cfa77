#pragma once
// The JavaScript every engine runs once before any script: the host API over the HostBridge
// (the `java` object, source, cookie, cache, book, chapter, element and response wrappers, the
// Packages shim) and the scope machinery that keeps calls and sources apart.

namespace tovani::script {

/// A function expression taking the HostBridge and returning the helpers QjsEngine calls.
const char* prelude_source();

} // namespace tovani::script
