#pragma once
// Names in two spellings, from several scripts, and whether the registry takes them for one name.
// Folding is Unicode's simple case folding, one letter for one: "ß" is not "SS" (nor is it in the
// registry of Windows), and the Turkic dotted capital I has no simple folding.
#include <array>

namespace zel::reg::test {

struct CasePair {
    const char* stored; // the spelling the name is created with
    const char* other;
    bool same;
};

inline constexpr std::array<CasePair, 12> kCasePairs{{
    {"Профиль Ёлка", "пРОФИЛЬ ёЛКА", true},                   // Russian
    {"Ґрунт", "ґРУНТ", true},                                 // Ukrainian Ґ
    {"Σίγμα", "ΣΊΓΜΑ", true},                                 // Greek
    {"σίγμας", "ΣΊΓΜΑΣ", true},                               // final sigma
    {"Łódź Čeština Ő", "łÓDŹ čEŠTINA ő", true},               // Latin with diacritics
    {"Հայաստան", "ՀԱՅԱՍՏԱՆ", true},                           // Armenian
    {"თბილისი", "ᲗᲑᲘᲚᲘᲡᲘ", true},               // Georgian, Mtavruli capitals
    {"\U00010400\U00010401x", "\U00010428\U00010429X", true}, // Deseret: four bytes in UTF-8
    {"Maß", "MAẞ", true},                                     // capital sharp s
    {"Straße", "STRASSE", false},
    {"İstanbul", "istanbul", false},
    {"Ωx", "αx", false},
}};

} // namespace zel::reg::test
