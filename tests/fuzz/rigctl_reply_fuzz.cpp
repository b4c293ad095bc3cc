// The rigctl client's pure parts on arbitrary text: the reply reader, the
// frequency conversion and the address form.
//
// Input: the first byte picks the reply buffer's capacity, the rest is the
// text given to all three.

#include "fuzz_check.hpp"

#include "scanner/rigctl_client.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

void check_reply(std::string_view text, std::size_t capacity)
{
    using Kind = scanner::RigctlReply::Kind;
    const std::string_view received = text.substr(0, capacity);  // the reader never holds more
    const scanner::RigctlReply r = scanner::parse_rigctl_reply(received, capacity);
    const auto end = received.find('\n');
    if (end == std::string_view::npos) {
        FUZZ_CHECK(r.kind == (received.size() == capacity ? Kind::overlong : Kind::incomplete),
                   "no line end, %zu of %zu bytes, kind %d", received.size(), capacity, static_cast<int>(r.kind));
        return;
    }
    FUZZ_CHECK(r.kind != Kind::incomplete && r.kind != Kind::overlong, "a line end was missed");
    FUZZ_CHECK(r.answer.data() == received.data() && r.answer.size() <= end, "the answer is not the first line");
    FUZZ_CHECK(r.answer.empty() || (r.answer.back() != '\r' && r.answer.back() != ' '), "a trailing blank kept");
    for (std::size_t k = r.answer.size(); k < end; ++k)
        FUZZ_CHECK(received[k] == '\r' || received[k] == ' ', "cut more than the trailing blanks");
    FUZZ_CHECK((r.kind == Kind::accepted) == (r.answer == "RPRT 0"), "\"RPRT 0\" misread");
    if (r.kind == Kind::refused) FUZZ_CHECK(r.answer.substr(0, 5) == "RPRT ", "a refusal that is no report");
}

void check_frequency(const std::string& text)
{
    const auto hz = scanner::freq_to_hertz(text);
    if (!hz) return;
    FUZZ_CHECK(*hz % 100 == 0 && *hz < 1000000000, "%llu Hz from \"%s\"", static_cast<unsigned long long>(*hz),
               text.c_str());
    char back[32];
    std::snprintf(back, sizeof back, "%03llu.%04llu", static_cast<unsigned long long>(*hz / 1000000),
                  static_cast<unsigned long long>(*hz % 1000000 / 100));
    FUZZ_CHECK(text == back, "\"%s\" gave %llu Hz, which reads back as \"%s\"", text.c_str(),
               static_cast<unsigned long long>(*hz), back);
}

void check_address(const std::string& text)
{
    const auto parsed = scanner::parse_rigctl_address(text);
    FUZZ_CHECK(parsed.address.has_value() != !parsed.error.empty(), "both or neither of address and error");
    if (!parsed.address) return;
    const auto& a = *parsed.address;
    FUZZ_CHECK(!a.host.empty() && a.text == text, "host \"%s\" from \"%s\"", a.host.c_str(), text.c_str());
    FUZZ_CHECK(!a.port.empty() && a.port.size() <= 5 && a.port.find_first_not_of("0123456789") == std::string::npos,
               "port \"%s\"", a.port.c_str());
    const long port = std::stol(a.port);
    FUZZ_CHECK(port >= 1 && port <= 65535, "port %ld", port);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    check_reply(text, 1 + data[0] % 128);
    check_frequency(text);
    check_address(text);
    return 0;
}
