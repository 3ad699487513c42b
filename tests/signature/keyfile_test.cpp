// Key files: the text format byte for byte, round trips of every kind, the
// freedom the reader allows and the input it refuses, and replacement that
// never leaves a partial or destroyed key file.
#include "signature/key_fixture.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstring>

namespace {

using namespace uipack_test;
using Names = std::vector<std::string>;

// Writes key objects with KCDSA_SaveKeyData, reads them back with KCDSA_GetKeyData, and checks
// text, values, result codes, directory listings and permission bits. The reader cases start from
// a text that the library wrote itself, vary it or append a record, and pass it to the reader
// through a file; 0 means taken and 8194 refused. The writer cases mostly put an old file in place
// first and look at what is left after a refusal, a failure or a success.
class KeyFile : public TempDir {
  protected:
    // A 1024/160-sized public key written by the library: the base text that
    // the reader cases below vary.
    std::string public_text() {
        Key k;
        fill_sample(k.get(), 32, 5, 1);
        const std::string p = path("base.dat");
        EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), KCDSA_PUBLIC_KEY, k.get()), 0);
        return text_of(p);
    }
    // Fields for which the text has no record keep what k held before, so a caller that compares
    // whole keys needs a new Key. Each call overwrites in.dat.
    int32_t read_text(const std::string &text, uint32_t kind, KCDSA_KeyObject *k) {
        const std::string p = write("in.dat", text);
        return KCDSA_GetKeyData(p.c_str(), kind, k);
    }
};

// The search goes on behind the inserted text because to may contain from: turning " 0x" into "\n
// 0x" would otherwise find its own output for ever. from must not be empty, or the loop never
// ends.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// A record of n values of the given hex width, as the writer would put it.
std::string record(const std::string &name, int n, int width) {
    // The head count matches the number of values, so a refusal of such a record is about its
    // size. A width other than 8 gives byte values.
    std::string s = "#" + name + " (" + std::to_string(n) + ") =";
    for (int i = 0; i < n; ++i)
        s += width == 8 ? " 0x00000001" : " 0x01";
    return s + "\n";
}

TEST_F(KeyFile, TextIsTheFormatByteForByte) {
    Key k;
    set_words(k->p, {0x89ABCDEF, 0x01234567});
    set_words(k->q, {0xDEADBEEF});
    // An empty number has Length 0, and the writer then puts a bare 0 straight after the equals
    // sign.
    set_words(k->g, {});
    set_words(k->x, {0x0000000A});
    k->Count = 7;
    k->SeedLength = 3;
    const uint8_t seed[] = {0x00, 0xAB, 0x0F};
    memcpy(k->Seed, seed, 3);
    std::string z;
    for (int i = 0; i < 64; ++i) {
        // From i = 52 on the product passes 255 and wraps, 260 becoming 0x04; the cast here and
        // the mask below give the same byte.
        k->z[i] = uint8_t(i * 5);
        char b[8];
        snprintf(b, sizeof b, " 0x%.2X", (i * 5) & 0xFF);
        z += b;
    }
    k->ED = 18446744073709551615ull;
    const std::string p = path("privkey.dat");
    ASSERT_EQ(KCDSA_SaveKeyData(p.c_str(), KCDSA_PRIVATE_KEY, k.get()), 0);
    EXPECT_EQ(text_of(p), "KCDSA Private Key\n\n"
                          "#KCDSA_p (2) = 0x89ABCDEF 0x01234567\n"
                          "#KCDSA_q (1) = 0xDEADBEEF\n"
                          "#KCDSA_g (0) =0\n"
                          "#KCDSA_Count (1) = 7\n"
                          "#KCDSA_Seed (3) = 0x00 0xAB 0x0F\n"
                          "#KCDSA_x (1) = 0x0000000A\n"
                          "#KCDSA_z (64) =" +
                              z +
                              "\n"
                              "#KCDSA_ED (1) = 18446744073709551615\n");

    ASSERT_EQ(KCDSA_SaveKeyData(p.c_str(), KCDSA_DOMAIN_PARAMETERS, k.get()), 0);
    EXPECT_EQ(text_of(p).substr(0, 25), "KCDSA Domain Parameters\n\n");
    EXPECT_EQ(text_of(p).find("KCDSA_z"), std::string::npos);
    ASSERT_EQ(KCDSA_SaveKeyData(p.c_str(), KCDSA_PUBLIC_KEY, k.get()), 0);
    EXPECT_EQ(text_of(p).substr(0, 19), "KCDSA Public Key\n\n#");
    // y was never set, so it is written as an empty number, in the place where the private file
    // has x.
    EXPECT_NE(text_of(p).find("#KCDSA_y (0) =0\n#KCDSA_z (64) ="), std::string::npos);

    // The 0 behind "(0) =" must not be read as a value: g has to come back with Length 0.
    Key back;
    ASSERT_EQ(KCDSA_GetKeyData(p.c_str(), KCDSA_PUBLIC_KEY, back.get()), 0);
    expect_same(k.get(), back.get(), KCDSA_PUBLIC_KEY);
    EXPECT_EQ(back->g->Length, 0u);
}

TEST_F(KeyFile, EveryKindRoundTripsAtEverySize) {
    // Words of p and q: 1024/160, 1536/224 and 2048/256 bits. 64 and 8 words are also the most
    // that the reader takes.
    const uint32_t sizes[][2] = {{32, 5}, {48, 7}, {64, 8}};
    for (uint32_t kind : {1u, 2u, 3u}) {
        for (const auto &s : sizes) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << ", " << s[0] << "/" << s[1]);
            Key k, back;
            fill_sample(k.get(), s[0], s[1], kind * 10 + s[1]);
            // fill_sample sets 32 seed bytes for a q of 8 words; 64 is the limit. INT32_MIN prints
            // as 11 characters and UINT64_MAX as 20, the widest these fields can get.
            if (s[0] == 64) { // the longest text of each kind
                k->SeedLength = 64;
                memset(k->Seed, 0xA5, 64);
                k->Count = INT32_MIN;
                k->ED = UINT64_MAX;
            }
            const std::string p = path("key.dat");
            ASSERT_EQ(KCDSA_SaveKeyData(p.c_str(), kind, k.get()), 0);
            ASSERT_EQ(KCDSA_GetKeyData(p.c_str(), kind, back.get()), 0);
            expect_same(k.get(), back.get(), kind);
        }
    }
}

TEST_F(KeyFile, KindDecidesWhatMustBeThere) {
    Key k;
    fill_sample(k.get(), 32, 5, 3);
    const std::string pub = path("pubkey.dat"), par = path("params.dat");
    ASSERT_EQ(KCDSA_SaveKeyData(pub.c_str(), KCDSA_PUBLIC_KEY, k.get()), 0);
    ASSERT_EQ(KCDSA_SaveKeyData(par.c_str(), KCDSA_DOMAIN_PARAMETERS, k.get()), 0);

    Key as_params; // a public key read as parameters brings y and z along
    ASSERT_EQ(KCDSA_GetKeyData(pub.c_str(), KCDSA_DOMAIN_PARAMETERS, as_params.get()), 0);
    expect_same(k.get(), as_params.get(), KCDSA_PUBLIC_KEY);

    // A public key file has no x for a private key, and a parameter file lacks x, y and z. Kinds 0
    // and 4 are refused although the file itself is complete.
    struct Case {
        const std::string &file;
        uint32_t kind;
        int32_t result;
    } cases[] = {{pub, 2, 8194}, {pub, 0, 8194}, {pub, 4, 8194}, {par, 2, 8194}, {par, 3, 8194}};
    for (const Case &c : cases) {
        Key r;
        EXPECT_EQ(KCDSA_GetKeyData(c.file.c_str(), c.kind, r.get()), c.result) << c.kind;
    }
    EXPECT_EQ(KCDSA_GetKeyData(nullptr, 3, k.get()), 8194);
    EXPECT_EQ(KCDSA_GetKeyData(pub.c_str(), 3, nullptr), 8194);
}

// Everything a scanf-style reader of the format accepts is read the same.
TEST_F(KeyFile, ReaderAllowsTheFormatsFreedom) {
    const std::string base = public_text();
    Key expected;
    ASSERT_EQ(read_text(base, 3, expected.get()), 0);

    // Each piece keeps its line feed, and the last line must have one: without it find gives npos,
    // nl + 1 becomes 0 and the loop starts over. The title ends up last, so the reader cannot
    // depend on it coming first.
    auto reversed_lines = [](const std::string &s) {
        std::vector<std::string> lines;
        for (size_t at = 0, nl; at < s.size(); at = nl + 1) {
            nl = s.find('\n', at);
            lines.push_back(s.substr(at, nl - at + 1));
        }
        std::string out;
        for (size_t i = lines.size(); i > 0; --i)
            out += lines[i - 1];
        return out;
    };
    // Stops at the first character that is no hex digit, so the record names, whose case matters,
    // stay as they are.
    auto lower_hex = [](std::string s) {
        for (size_t at = s.find(" 0x"); at != std::string::npos; at = s.find(" 0x", at + 1))
            for (size_t i = at + 3; i < s.size() && isxdigit((unsigned char)s[i]); ++i)
                s[i] = char(tolower((unsigned char)s[i]));
        return s;
    };
    // The key meant is the same in each case. With whitespace in the heads, "#KCDSA_q (5) = 0x"
    // becomes "#KCDSA_q \t (\n 5)  \r\n= 0x". With leading zeros a word has eleven digits, yet its
    // value still fits 32 bits. Text outside records is skipped up to the next #, and a later
    // record replaces an earlier one of the same name.
    const std::pair<const char *, std::string> cases[] = {
        {"records in reverse order", reversed_lines(base)},
        {"one value a line", replaced(base, " 0x", "\n 0x")},
        {"whitespace in the heads",
         replaced(replaced(replaced(base, " (", " \t ("), "(", "(\n "), ") =", ")  \r\n=")},
        {"no whitespace around =", replaced(replaced(base, " (", "\t("), ") = ", ")=")},
        {"lower-case digits", lower_hex(base)},
        {"0X", replaced(base, " 0x", " 0X")},
        {"no 0x", replaced(base, " 0x", " ")},
        {"leading zeros and a plus", replaced(base, " 0x", " +0x000")},
        {"text outside records", "some title\n\n" + replaced(base, "\n#", "\nnotes here 0x12\n#")},
        {"an earlier record overwritten", "#KCDSA_y (2) = 0x1 0x2\n#KCDSA_Count (1) = 99\n" + base},
        {"head counts of Count and ED unused",
         replaced(replaced(base, "#KCDSA_Count (1)", "#KCDSA_Count (7)"), "#KCDSA_ED (1)",
                  "#KCDSA_ED (0)")},
        {"records back to back", replaced(base, "\n#", "#")},
        {"no line feed at the end", base.substr(0, base.size() - 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Key k;
        ASSERT_EQ(read_text(c.second, 3, k.get()), 0) << c.second;
        expect_same(expected.get(), k.get(), KCDSA_PUBLIC_KEY);
    }
}

TEST_F(KeyFile, CountSeedAndEdMayBeMissing) {
    Key k;
    // The object starts out filled from seed 4, so fields without a record must show their old
    // values afterwards: Count 4 * 977 = 3908, 4 * 5 = 20 seed bytes, and ED 1924992000 + 4.
    fill_sample(k.get(), 32, 5, 4);
    std::string text = "#KCDSA_p (1) = 0x5\n#KCDSA_q (1) = 0x3\n#KCDSA_g (1) = 0x2\n";
    ASSERT_EQ(read_text(text, 1, k.get()), 0);
    // One word replaces the 32 that were there, so the reader has to set the length as well as the
    // words.
    EXPECT_EQ(words_of(k->p), Words{5});
    EXPECT_EQ(k->Count, int32_t(4 * 977));
    EXPECT_EQ(k->SeedLength, 20u);
    EXPECT_EQ(k->ED, 1924992004u);
}

// What a scanf-style reader would let through unchecked, and what would
// overrun the key object, is refused.
TEST_F(KeyFile, ReaderRefusesWhatDoesNotScanOrFit) {
    const std::string base = public_text();
    const std::string q9 = record("KCDSA_q", 9, 8);
    // Apart from the last two, each case appends to a complete public key, so the refusal comes
    // from the appended text, and the reader may not stop once it has what the kind needs. The
    // count 4294967297 would pass as 1 if cut to 32 bits, and strtoull would turn an ED of -1 into
    // the largest 64-bit number without an error. The last two cut the text right after "#KCDSA_y
    // (32) =", or 25 characters later, behind two words and a bare 0x.
    const std::pair<const char *, std::string> cases[] = {
        {"unknown name after everything", base + "#KCDSA_h (1) = 0x1\n"},
        {"name in the wrong case", base + "#kcdsa_p (1) = 0x1\n"},
        {"name of 16 characters", base + "#KCDSA_p234567890 (1) = 0x1\n"},
        {"name of 1000 characters", base + "#" + std::string(1000, 'K') + " (1) = 0x1\n"},
        {"negative count", base + "#KCDSA_Seed (-1) =\n"},
        {"count over 32 bits", base + "#KCDSA_Seed (4294967297) =\n"},
        {"p of 65 words", base + record("KCDSA_p", 65, 8)},
        {"g of 65 words", base + record("KCDSA_g", 65, 8)},
        {"y of 65 words", base + record("KCDSA_y", 65, 8)},
        {"q of 9 words", base + q9},
        {"x of 9 words", base + record("KCDSA_x", 9, 8)},
        {"z of 65 bytes", base + record("KCDSA_z", 65, 2)},
        {"Seed of 65 bytes", base + record("KCDSA_Seed", 65, 2)},
        {"no parentheses", base + "#KCDSA_q 1 = 0x1\n"},
        {"no closing parenthesis", base + "#KCDSA_q (1 = 0x1\n"},
        {"space before the closing parenthesis", base + "#KCDSA_q (1 ) = 0x1\n"},
        {"count not a number", base + "#KCDSA_q (one) = 0x1\n"},
        {"no equals sign", base + "#KCDSA_q (1) 0x1\n"},
        {"a lone #", base + "#"},
        {"a # and whitespace", base + "#  \n"},
        {"word not hexadecimal", base + "#KCDSA_q (1) = 0xG\n"},
        {"0x without digits", base + "#KCDSA_q (1) = 0x 1\n"},
        {"word over 32 bits", base + "#KCDSA_q (1) = 0x100000000\n"},
        {"negative word", base + "#KCDSA_q (1) = -1\n"},
        {"byte over 32 bits", base + "#KCDSA_z (1) = 0x1FFFFFFFF\n"},
        {"values run out", base + "#KCDSA_q (2) = 0x1 #KCDSA_p (1) = 0x1\n"},
        {"Count not a number", base + "#KCDSA_Count (1) = seven\n"},
        {"Count over 31 bits", base + "#KCDSA_Count (1) = 2147483648\n"},
        {"ED not a number", base + "#KCDSA_ED (1) = soon\n"},
        {"ED negative", base + "#KCDSA_ED (1) = -1\n"},
        {"ED over 64 bits", base + "#KCDSA_ED (1) = 18446744073709551616\n"},
        {"file ends inside a record", base.substr(0, base.find("#KCDSA_y") + 40)},
        {"file ends after a head", base.substr(0, base.find("#KCDSA_y") + 15)},
    };
    for (const auto &c : cases) {
        Key k;
        EXPECT_EQ(read_text(c.second, 3, k.get()), 8194) << c.first;
        // A refused read may have changed k, but its lengths must stay within the arrays, since
        // code such as words_of goes by them.
        EXPECT_LE(k->p->Length, 64u);
        EXPECT_LE(k->q->Length, 8u);
        EXPECT_LE(k->SeedLength, 64u);
    }
    // The edges themselves are taken.
    Key k;
    // The result mixes a p of 32 words with a y of 64: the reader checks that each record fits the
    // object, not that the sizes agree with one another.
    EXPECT_EQ(
        read_text(base + record("KCDSA_y", 64, 8) + record("KCDSA_z", 64, 2) +
                      record("KCDSA_Seed", 64, 2) + record("KCDSA_q", 8, 8) +
                      "#KCDSA_ED (1) = 18446744073709551615\n#KCDSA_Count (1) = -2147483648\n",
                  3, k.get()),
        0);
    EXPECT_EQ(k->y->Length, 64u);
    EXPECT_EQ(k->SeedLength, 64u);
    EXPECT_EQ(k->ED, UINT64_MAX);
    EXPECT_EQ(k->Count, INT32_MIN);
    EXPECT_EQ(read_text(base + "#KCDSA_q (1) = 0xFFFFFFFF\n", 3, k.get()), 0);
    EXPECT_EQ(words_of(k->q), Words{0xFFFFFFFF});
}

TEST_F(KeyFile, MissingFileIsReportedWithItsPath) {
    Key k;
    const std::string p = path("nowhere.dat");
    // A missing file and a bad one give the same code; the message on standard output tells them
    // apart.
    testing::internal::CaptureStdout();
    EXPECT_EQ(KCDSA_GetKeyData(p.c_str(), 1, k.get()), 8194);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The file '" + p + "' was not opened\n");

    // The writer names the caller's path, not the file it tried to create.
    fill_sample(k.get(), 32, 5, 5);
    const std::string q = path("no/such/dir/pubkey.dat");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KCDSA_SaveKeyData(q.c_str(), 3, k.get()), 8194);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The file '" + q + "' was not opened\n");
}

TEST_F(KeyFile, RefusedWritesTouchNothing) {
    Key k;
    fill_sample(k.get(), 32, 5, 6);
    const std::string p = write("key.dat", "the old key\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), 4, k.get()), 8194);
    EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), 0, k.get()), 8194);
    EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), 3, nullptr), 8194);
    EXPECT_EQ(KCDSA_SaveKeyData(nullptr, 3, k.get()), 8194);
    k->g->Length = k->g->Space + 1; // a number that claims more than it has
    EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), 3, k.get()), 8194);
    // Back to the 32 words of fill_sample, so that the next refusal is due to the seed length
    // alone, one byte past the limit.
    k->g->Length = 32;
    k->SeedLength = 65;
    EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), 3, k.get()), 8194);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(text_of(p), "the old key\n");
    EXPECT_EQ(list_dir(dir()), Names{"key.dat"});
}

// A write that fails part way (the file-size limit stands in for a full
// disk, and also works for root) keeps the old file and leaves no other.
TEST_F(KeyFile, FailedWriteKeepsTheOldFile) {
    Key k;
    // The title, p and q of this key take 18 + 720 + 103 = 841 bytes, so the limit of 1000 falls
    // inside g.
    fill_sample(k.get(), 64, 8, 7);
    const std::string p = write("pubkey.dat", "the old key\n");
    const int32_t rc = with_file_size_limit(
        1000, [&] { return KCDSA_SaveKeyData(p.c_str(), KCDSA_PUBLIC_KEY, k.get()); });
    EXPECT_EQ(rc, 8194);
    EXPECT_EQ(text_of(p), "the old key\n");
    EXPECT_EQ(list_dir(dir()), Names{"pubkey.dat"});
}

TEST_F(KeyFile, PrivateKeyFileIsOwnersAlone) {
    Key k;
    fill_sample(k.get(), 32, 5, 8);
    // The umask belongs to the whole process, so the old one is put back below. The saves use
    // EXPECT so that a failed one still gets there.
    const mode_t mask = umask(022);
    const std::string fresh = path("fresh.dat");
    const std::string old = write("old.dat", "x");
    // The old file can be read by others; these bits must not pass to the private key that
    // replaces it.
    ASSERT_EQ(chmod(old.c_str(), 0644), 0);
    EXPECT_EQ(KCDSA_SaveKeyData(fresh.c_str(), KCDSA_PRIVATE_KEY, k.get()), 0);
    EXPECT_EQ(KCDSA_SaveKeyData(old.c_str(), KCDSA_PRIVATE_KEY, k.get()), 0);
    umask(mask);
    EXPECT_EQ(mode_of(fresh), 0600u);
    EXPECT_EQ(mode_of(old), 0600u);
}

// Parameters and public keys are meant to be handed out: a new file gets the
// bits a text stream would create it with, a replaced one keeps its own.
TEST_F(KeyFile, PublicFilesGetCreationBitsOrKeepTheOldOnes) {
    Key k;
    fill_sample(k.get(), 32, 5, 32);
    // With 022 the 0666 of a text stream becomes 0644. The old file gets 0640 instead, so the
    // checks can tell kept bits from creation bits.
    const mode_t mask = umask(022);
    const std::string fresh = path("fresh.dat");
    const std::string old = write("old.dat", "x");
    ASSERT_EQ(chmod(old.c_str(), 0640), 0);
    EXPECT_EQ(KCDSA_SaveKeyData(fresh.c_str(), KCDSA_PUBLIC_KEY, k.get()), 0);
    EXPECT_EQ(KCDSA_SaveKeyData(old.c_str(), KCDSA_DOMAIN_PARAMETERS, k.get()), 0);
    umask(mask);
    EXPECT_EQ(mode_of(fresh), 0644u);
    EXPECT_EQ(mode_of(old), 0640u);
}

} // namespace
