#pragma once
/* The native byte transforms of the client's native library, libkeelnative.so.
 *
 * Every entry point has the same calling contract:
 *   uint8_t* f(const uint8_t* in, int32_t len, int32_t* outLen);
 * - it reads len bytes at in and neither keeps nor releases them;
 * - a result is a buffer from malloc holding *outLen (> 0) bytes, which the caller frees with free;
 * - *outLen == 0, with a null result, means that no transform took place and the caller keeps its
 *   own bytes (also for empty, null or negative-length input);
 * - the same input always gives the same output.
 *
 * "escape" (bundle names -> the bytes the bundle offset is derived from):
 *   out has the length of in. A 32-bit state starts at 0x811C9DC5 ^ (len * 0x9E3779B1); for each
 *   input byte b: s ^= b; s *= 0x01000193; s ^= s >> 15; out[i] = (uint8)(s >> 7) ^ b.
 *   So every output byte depends on the length and on all the bytes before it.
 *
 * "strip" (stored Lua script / protocol package -> zip archive) undoes keel_native_obscure.
 *   The obscured form, all integers little-endian:
 *     offset  size  field
 *     0       4     magic "KLOB"
 *     4       1     format version, 1
 *     5       3     reserved, 0
 *     8       4     original length L (1 .. 2^31 - 1 - 20)
 *     12      4     nonce
 *     16      4     FNV-1a 32-bit hash of the original bytes
 *     20      L     the original bytes XOR the key stream of the nonce
 *   and nothing after. The key stream is splitmix64 started at KEEL_OBSCURE_KEY ^ (nonce *
 *   0x9E3779B97F4A7C15), each output word giving 8 bytes in little-endian order. This keeps the
 *   package from being read as a plain zip; it is obfuscation, not encryption: the key ships with
 *   every client.
 *   "strip" answers 0 (no transform) for input without the marker, so a plain zip passes
 *   unchanged, and also for marked input that is truncated, too long, of another version or whose
 *   hash does not match.
 *
 * keel_native_obscure is the inverse of "strip", used by the package builder. The nonce is derived
 * from the content, so a package always obscures to the same bytes. Empty input is not obscured
 * (answers 0), since an empty result of "strip" could not be told from "no transform".
 */
#include <stdint.h>

#if defined(_WIN32)
#define KEEL_NATIVE_API __declspec(dllexport)
#else
#define KEEL_NATIVE_API __attribute__((visibility("default")))
#endif

#define KEEL_OBSCURE_MAGIC "KLOB"
#define KEEL_OBSCURE_VERSION 1
#define KEEL_OBSCURE_HEADER_SIZE 20
#define KEEL_OBSCURE_KEY 0x6B65656C2D6E6174ULL

#ifdef __cplusplus
extern "C" {
#endif

KEEL_NATIVE_API uint8_t* escape(const uint8_t* in, int32_t len, int32_t* outLen);
KEEL_NATIVE_API uint8_t* strip(const uint8_t* in, int32_t len, int32_t* outLen);
KEEL_NATIVE_API uint8_t* keel_native_obscure(const uint8_t* in, int32_t len, int32_t* outLen);

#ifdef __cplusplus
}
#endif
