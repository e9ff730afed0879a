/*
 * Checks the INF parser from raw bytes up to the questions an installer asks of a package. Most
 * cases hand short texts to parseText, while parse takes bytes and has to find out their encoding
 * first. Lookups follow a chain from a manufacturer line to a models section, an install section
 * and its file list, so a break in the chain shows as an empty or absent result. The last tests
 * mutate a whole package at random and push line lengths and section counts to extremes.
 */
#include "platform/setup/inf_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace zel::setup;

namespace {

// Puts the byte order mark first and then two bytes for each character, so 'A' becomes 41 00 in
// little endian and 00 41 in big endian. The zero high byte makes this right for ASCII input.
std::vector<uint8_t> utf16(const std::string& ascii, bool bigEndian) {
    std::vector<uint8_t> out =
        bigEndian ? std::vector<uint8_t>{0xFE, 0xFF} : std::vector<uint8_t>{0xFF, 0xFE};
    for (unsigned char c : ascii) {
        out.push_back(bigEndian ? 0 : c);
        out.push_back(bigEndian ? c : 0);
    }
    return out;
}

// Mixes plain and NTx86 sections, a continued line, a comment after a value, and a string with
// doubled quotes and a semicolon. The fuzz test starts its mutations from this text too, so a
// change here also changes what that test covers.
const char* kPackage = R"([Version]
Signature="$WINDOWS NT$"
Class=MEDIA
Provider=%Mfg%   ; the maker
[Manufacturer]
%Mfg%=Models,NTx86
[Models]
%Desc%=Cap, PCI\VEN_109E&DEV_036E
[Models.NTx86]
%Desc%=Cap, PCI\VEN_109E&DEV_036E&SUBSYS_00000000, \
    PCI\VEN_109E&DEV_036F
[Cap.NTx86]
CopyFiles=Cap.Files
[Cap.NTx86.Services]
AddService=Bt878cap,0x00000002,Cap.Service
[Cap.Service]
ServiceType=1
StartType=3
ErrorControl=1
ServiceBinary=%12%\Bt878cap.sys
[Cap.Files]
Bt878cap.sys
[DestinationDirs]
DefaultDestDir=12
[Strings]
Mfg="Velmora"
Desc="Bt878 ""Video"" Capture; PCI"
)";

} // namespace

TEST(InfFile, PackageSectionsModelsFilesAndServices) {
    const InfFile inf = InfFile::parseText(kPackage);
    EXPECT_EQ(inf.provider(), "Velmora");
    const auto models = inf.models();
    // The manufacturer line names [Models] and its NTx86 form, and both count: one line in each
    // gives two models. The continued line is joined first, so its second id belongs to the same
    // model.
    ASSERT_EQ(models.size(), 2u);
    EXPECT_EQ(models[0].description, "Bt878 \"Video\" Capture; PCI");
    EXPECT_EQ(models[1].hardwareIds,
              (std::vector<std::string>{"PCI\\VEN_109E&DEV_036E&SUBSYS_00000000", "PCI\\VEN_109E&DEV_036F"}));
    ASSERT_TRUE(inf.modelFor("pci\\ven_109e&dev_036f"));
    EXPECT_FALSE(inf.modelFor("PCI\\VEN_109E&DEV_0878"));
    EXPECT_EQ(inf.installSectionFor("Cap"), "Cap.NTx86");
    const auto copies = *inf.fileCopies("Cap.NTx86", "C:\\WINDOWS");
    ASSERT_EQ(copies.size(), 1u);
    // [DestinationDirs] has no entry for Cap.Files, so DefaultDestDir applies, and directory id 12
    // is the drivers folder.
    EXPECT_EQ(copies[0].targetFolder, "C:\\WINDOWS\\system32\\drivers");
    EXPECT_EQ(copies[0].targetName, "Bt878cap.sys");
    const auto services = inf.services("Cap.NTx86", "C:\\WINDOWS");
    ASSERT_EQ(services.size(), 1u);
    EXPECT_EQ(services[0].name, "Bt878cap");
    EXPECT_EQ(services[0].start, 3u);
    EXPECT_EQ(services[0].binary, "C:\\WINDOWS\\system32\\drivers\\Bt878cap.sys");
}

struct TextCase {
    const char* name;
    const char* text;
    const char* section;
    const char* key;
    // nullopt means the key or its section is not there, which differs from a key that is there
    // with an empty value.
    std::optional<std::string> expected;
};

TEST(InfFile, TableOfTexts) {
    const TextCase cases[] = {
        {"comment after value", "[A]\nk = v ; note\n", "A", "k", "v"},
        {"semicolon in quotes", "[A]\nk = \"a;b\"\n", "A", "k", "a;b"},
        {"doubled quote", "[A]\nk = \"say \"\"hi\"\"\"\n", "A", "k", "say \"hi\""},
        {"blanks kept inside quotes", "[A]\nk = \"  x  \"\n", "A", "k", "  x  "},
        {"percent escape", "[A]\nk = 50%%\n", "A", "k", "50%"},
        {"unknown string key stays", "[A]\nk = %Nope%\n", "A", "k", "%Nope%"},
        {"string key any case", "[A]\nk = %mFg%\n[strings]\nMFG = Velmora\n", "A", "k", "Velmora"},
        {"section name any case", "[version]\nProvider = P\n", "VERSION", "provider", "P"},
        {"continued line", "[A]\nk = a, \\\n b\n", "A", "k", "a"},
        {"CRLF line ends", "[A]\r\nk = v\r\n", "A", "k", "v"},
        {"missing section", "[A]\nk = v\n", "B", "k", std::nullopt},
        {"line before any section ignored", "k = v\n[A]\n", "A", "k", std::nullopt},
        {"broken heading drops its lines", "[A\nk = v\n", "A", "k", std::nullopt},
        {"empty value", "[A]\nk =\n", "A", "k", ""},
        {"repeated section merges", "[A]\nx = 1\n[B]\n[a]\nk = 2\n", "A", "k", "2"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name);
        // value gives the first field of a line: the continued case reads "a, b" once joined and
        // yields "a".
        EXPECT_EQ(InfFile::parseText(c.text).value(c.section, c.key), c.expected);
    }
}

TEST(InfFile, MissingPiecesGiveNothingRatherThanFailing) {
    EXPECT_TRUE(InfFile::parseText("[Version]\nSignature=x\n").models().empty()); // no [Manufacturer]
    EXPECT_TRUE(InfFile::parseText("[Manufacturer]\nM=Gone\n").models().empty()); // model section missing
    EXPECT_EQ(InfFile::parseText("").provider(), "");
    const InfFile noDirs = InfFile::parseText("[I]\nCopyFiles=F\n[F]\nx.sys\n");
    // fileCopies returns an optional list: no list for a section that cannot be copied as written,
    // an empty list for one that asks for no files. A caller has to test the optional before
    // reading the size.
    ASSERT_EQ(noDirs.fileCopies("I", "C:\\W")->size(), 1u); // the system's default folder
    EXPECT_EQ((*noDirs.fileCopies("I", "C:\\W"))[0].targetFolder, "C:\\W\\system32\\drivers");
    // What cannot be copied as the file says makes the whole section fail, never a quiet skip.
    const InfFile oddDir = InfFile::parseText("[I]\nCopyFiles=F\n[F]\nx.sys\n[DestinationDirs]\nF=99\n");
    EXPECT_FALSE(oddDir.fileCopies("I", "C:\\W")); // a directory id nobody knows
    EXPECT_FALSE(InfFile::parseText("[I]\nCopyFiles=Gone\n").fileCopies("I", "C:\\W"));
    EXPECT_TRUE(InfFile::parseText("[J]\n").fileCopies("J", "C:\\W")->empty()); // copies nothing
    EXPECT_TRUE(noDirs.services("I", "C:\\W").empty());
}

TEST(InfFile, Utf16AndUtf8AndLatin1Texts) {
    const std::string text = "[Version]\nProvider=%M%\n[Strings]\nM=\"Velmora\"\n";
    for (bool big : {false, true}) {
        const auto bytes = utf16(text, big);
        EXPECT_EQ(InfFile::parse(bytes).provider(), "Velmora") << (big ? "big endian" : "little endian");
    }
    std::vector<uint8_t> bom = {0xEF, 0xBB, 0xBF};
    bom.insert(bom.end(), text.begin(), text.end());
    EXPECT_EQ(InfFile::parse(bom).provider(), "Velmora");
    // E9 followed by a line end is not valid UTF-8, so the text is read as Latin-1, and the result
    // comes out as the UTF-8 bytes C3 A9.
    const std::string latin = "[Version]\nProvider=Caf\xE9\n";
    EXPECT_EQ(InfFile::parse({reinterpret_cast<const uint8_t*>(latin.data()), latin.size()}).provider(),
              "Caf\xC3\xA9");
    // UTF-16 without its mark, and a lone surrogate, still read.
    std::vector<uint8_t> bare = utf16(text, false);
    // Without the two mark bytes the encoding has to be told from the text itself. The bytes 00 D8
    // added at the end are the little endian unit D800, a high surrogate with no partner.
    bare.erase(bare.begin(), bare.begin() + 2);
    bare.push_back(0x00);
    bare.push_back(0xD8);
    EXPECT_EQ(InfFile::parse(bare).provider(), "Velmora");
}

TEST(InfFile, ExpandsDirectoryIds) {
    EXPECT_EQ(expandDirIds("%11%\\x.dll", "C:\\WINDOWS"), "C:\\WINDOWS\\system32\\x.dll");
    EXPECT_EQ(expandDirIds("%17%", "C:\\WINDOWS"), "C:\\WINDOWS\\inf");
}

// Random bytes and random mutations of a real package: the parser never crashes, never hangs,
// and what it finds stays within the input.
TEST(InfFile, FuzzedInputs) {
    std::mt19937 rng(20);
    const std::string base = kPackage;
    const char alphabet[] = "[]=,;%\"\\\n\r \tAZaz09.\xFF\xFE";
    // ZEL_INF_FUZZ_RUNS asks for a longer run by hand.
    const char* asked = std::getenv("ZEL_INF_FUZZ_RUNS");
    const int runs = asked ? std::atoi(asked) : 20000;
    for (int run = 0; run < runs; ++run) {
        std::string text = base;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The position may equal the length, which insert accepts as an append; erase and
            // overwrite need an existing character, hence their checks.
            const size_t at = rng() % (text.size() + 1);
            switch (rng() % 3) {
            case 0:
                text.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            case 1:
                if (at < text.size())
                    text.erase(at, 1 + rng() % 16);
                break;
            default:
                if (at < text.size())
                    text[at] = char(rng());
                break;
            }
        }
        // Every fourth run drops the mutated package and uses 0 to 199 wholly random bytes
        // instead.
        if (run % 4 == 0) {
            text.assign(rng() % 200, '\0');
            for (char& c : text)
                c = char(rng());
        }
        const InfFile inf = InfFile::parse({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
        for (const InfModel& m : inf.models())
            for (const std::string& id : m.hardwareIds)
                ASSERT_FALSE(id.empty());
        // The names come from the mutated text, so file lists and string sections are asked as if
        // they were install sections too. The results are dropped, since getting through without a
        // crash is what counts.
        for (const InfSection& s : inf.sections())
            (void)inf.fileCopies(s.name, "C:\\WINDOWS"), (void)inf.services(s.name, "C:\\WINDOWS");
    }
}

// A line is bounded as read and as substituted: past the limit it is refused (dropped and
// counted), never grown; the other lines stay.
TEST(InfFile, LinesPastTheLimitAreRefused) {
    const std::string big(3000, 'x');
    struct Case {
        const char* name;
        std::string text;
        size_t refused;
        std::optional<std::string> value; // of [A] k
    };
    // "k=" takes two characters, so kMaxLineChars - 2 more fill the line exactly to the limit. The
    // 3000 characters of S fit on their own line, but used twice they would make 6000, so the line
    // in [A] is the one refused.
    const Case cases[] = {
        {"a line at the limit", "[A]\nk=" + std::string(kMaxLineChars - 2, 'v') + "\n", 0,
         std::string(kMaxLineChars - 2, 'v')},
        {"a line past it", "[A]\nk=" + std::string(kMaxLineChars, 'v') + "\nj=1\n", 1, std::nullopt},
        {"continued past it", "[A]\nk=" + std::string(3000, 'v') + "\\\n" + std::string(3000, 'v') + "\n", 1,
         std::nullopt},
        {"one string used twice", "[A]\nk=%S%%S%\n[Strings]\nS=" + big + "\n", 1, std::nullopt},
        {"one string used once", "[A]\nk=%S%\n[Strings]\nS=" + big + "\n", 0, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InfFile inf = InfFile::parseText(c.text);
        EXPECT_EQ(inf.refusedLines(), c.refused);
        EXPECT_EQ(inf.value("A", "k"), c.value);
    }
    // A 30 KB string used 8,000 times: its own line is past the limit, so nothing grows.
    std::string hostile = "[Strings]\nS=\"" + std::string(30000, 's') + "\"\n[A]\n";
    // Were S known, these lines would grow to 8,000 times 30,000 characters, about 240 MB. Its
    // line is refused, so S counts as an unknown key and %S% stays as written.
    for (int i = 0; i < 8000; ++i)
        hostile += "k=%S%\n";
    const InfFile inf = InfFile::parseText(hostile);
    EXPECT_EQ(inf.value("A", "k"), "%S%");
    // Thousands of sections, a name repeated far apart in another case, merge into one section.
    std::string many;
    for (int i = 0; i < 32000; ++i)
        many += "[S" + std::to_string(i) + "]\nk=" + std::to_string(i) + "\n";
    // [s7] adds its line to [S7] from far above, so the count stays at 32000 rather than 32001 and
    // S7 has both k and j.
    many += "[s7]\nj=late\n";
    const InfFile large = InfFile::parseText(many);
    EXPECT_EQ(large.sections().size(), 32000u);
    EXPECT_EQ(large.value("S7", "k"), "7");
    EXPECT_EQ(large.value("S7", "j"), "late");
    EXPECT_EQ(large.value("S31999", "k"), "31999");
}
