#pragma once
// Small text functions shared by the request builder, the parsers, the HTTP client and the camera.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string Base64Encode(const void* data, size_t count);
size_t Base64Decode(const std::string& text, uint8_t* out, size_t capacity);
std::string Md5Hex(const std::string& text);
std::string Sha256Hex(const std::string& text);
// Group `group` of the first match of `pattern` in `text`, or empty. A pattern that does not
// compile or a search that gives up on a pathological camera reply also gives empty.
std::string RegexSearch(const std::string& text, const std::string& pattern, int group);
// Group `group` of every match, in order (empty on the same failures).
std::vector<std::string> RegexSearchAll(const std::string& text, const std::string& pattern, int group);
std::string GetParamValue(const std::string& text, const std::string& name);
// Percent-encodes every byte but the unreserved characters of a URL.
std::string PercentEncode(const std::string& value);
// Replaces every occurrence of a secret in text, raw or percent-encoded, by "***".
void MaskSecret(std::string& text, const std::string& secret);
