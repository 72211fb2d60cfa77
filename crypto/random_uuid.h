#pragma once
// Java's UUID.randomUUID() for the script API's randomUUID().

#include <string>

namespace tovani::crypto {

/// A version 4 (random) UUID in Java's text form: 36 characters, lowercase hex,
/// "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" with y one of 8, 9, a, b. The bits come from
/// OpenSSL's cryptographic random generator.
std::string random_uuid();

} // namespace tovani::crypto
