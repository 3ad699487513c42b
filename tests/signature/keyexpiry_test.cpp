// Expiry: the date text, its local midnight (after 2038 on 32-bit hosts
// too), and the answers of the file and record checks.
#include "signature/key_fixture.h"
#include "signature/keys.h"

#include <ctime>

namespace {

using namespace uipack_test;
using uipack::keys::expiry_answer;
using uipack::keys::expiry_from_date;

// Calendar seconds of midnight UTC (Python's calendar.timegm).
constexpr uint64_t k2040_06_01 = 2222121600;
constexpr uint64_t k2031_01_01 = 1924992000;
constexpr uint64_t k2030_03_02 = 1898640000;

TEST(KeyExpiry, DateTextBecomesLocalMidnight) {
    Zone utc("UTC0");
    const std::pair<const char *, uint64_t> cases[] = {
        {"2040-06-01", k2040_06_01}, // past 2^31 seconds
        {"2031-01-01", k2031_01_01},
        {"2030-13-01", k2031_01_01}, // month 13 is January of the next year
        {"2030-02-30", k2030_03_02}, // not a leap year
        {"2030-03-00", k2030_03_02 - 2 * 86400},
        {"2106-02-08", 4295030400}, // past 2^32 seconds
        {"1970-01-02", 86400},
        {"1970-01-01", 0}, // the epoch itself reads as failure
        {"1969-12-31", 0}, // before 1970: never a moment that comes
        {"1900-01-01", 0},
        {"2030-1-01", 0},
        {"2030/01/01", 0},
        {"30-01-01", 0},
        {"2030-01-1", 0},
        {"2030-01-01 ", 0},
        {"2030-01-011", 0},
        {"2030-01-0a", 0},
        {" 2030-01-01", 0},
        {"", 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(expiry_from_date(c.first), c.second) << c.first;
    EXPECT_EQ(expiry_from_date(nullptr), 0u);
}

TEST(KeyExpiry, DateIsReadAsStandardTime) {
    {
        // June is summer time in this zone; the date still means midnight of
        // standard time, one hour east of UTC.
        Zone cet("CET-1CEST,M3.5.0,M10.5.0/3");
        EXPECT_EQ(expiry_from_date("2040-06-01"), k2040_06_01 - 3600);
        EXPECT_EQ(expiry_from_date("1970-01-01"), 0u); // an hour before the epoch
    }
    Zone est("EST5");
    EXPECT_EQ(expiry_from_date("1970-01-01"), 5 * 3600u);
}

TEST(KeyExpiry, ValidStrictlyBeforeEd) {
    struct Case {
        uint64_t ed;
        int64_t now;
        int32_t answer;
    } cases[] = {
        {1000, 999, 1},
        {1000, 1000, 0}, // from the first second of the date on
        {1000, 1001, 0},
        {0, 0, 0}, // no ED record: expired
        {k2040_06_01, int64_t(k2040_06_01) - 1, 1},
        {uint64_t(1) << 62, 2000000000, 1},
        {(uint64_t(1) << 63) - 1, 2000000000, 1},
        {uint64_t(1) << 63, 2000000000, 0}, // a negative time widened: expired
        {UINT64_MAX, 2000000000, 0},
        {1000, -1, 0}, // a clock before 1970 compares as unsigned
    };
    for (const Case &c : cases)
        EXPECT_EQ(expiry_answer(c.ed, c.now), c.answer) << c.ed << " at " << c.now;
}

class KeyExpiryFile : public TempDir {
  protected:
    std::string key_file(uint32_t kind, uint64_t ed) {
        Key k;
        fill_sample(k.get(), 32, 5, 9);
        k->ED = ed;
        const std::string p = path(kind == 2 ? "privkey.dat" : "pubkey.dat");
        EXPECT_EQ(KCDSA_SaveKeyData(p.c_str(), kind, k.get()), 0);
        return p;
    }
    const uint64_t now_ = uint64_t(time(nullptr));
};

TEST_F(KeyExpiryFile, PublicKeyFile) {
    const std::pair<uint64_t, int32_t> cases[] = {
        {now_ + 3600, 1}, {now_ - 1, 0}, {now_ - 86400, 0}, {uint64_t(1) << 63, 0}, {0, 0}};
    for (const auto &c : cases) {
        const std::string p = key_file(3, c.first);
        EXPECT_EQ(CheckExpirationDate(p.c_str()), c.second) << c.first;
        EXPECT_EQ(QzCheckExpirationDate(p.c_str()), c.second) << c.first;
    }
    const std::string pub = key_file(3, now_ + 3600);
    const std::string no_ed =
        write("noed.dat", text_of(pub).substr(0, text_of(pub).find("#KCDSA_ED")));
    EXPECT_EQ(CheckExpirationDate(no_ed.c_str()), 0);

    EXPECT_EQ(CheckExpirationDate(key_file(2, now_ + 3600).c_str()), -3); // not a public key
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckExpirationDate(path("missing.dat").c_str()), -3);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The file '" + path("missing.dat") + "' was not opened\n");
    EXPECT_EQ(CheckExpirationDate(nullptr), -1);
    EXPECT_EQ(QzCheckExpirationDate(nullptr), -1);
}

TEST(KeyExpiryRecord, AnswersByKeyKind) {
    Words p(32, 0x80000001), q(5, 0x80000003), key(5, 7);
    Bytes seed(20, 1), z(64, 2);
    KCDSA_KeyData d = {p.data(), q.data(), q.data(), seed.data(), key.data(), z.data(), 1, 0,
                       32,       5,        5,        20,          5,          64,       0};
    const uint64_t now = uint64_t(time(nullptr));
    struct Case {
        uint32_t keyKind, keyLength;
        uint64_t ed;
        int32_t answer;
    } cases[] = {
        {0, 5, now + 3600, 1},  {0, 5, now - 1, 0},     {1, 5, now + 3600, 1},
        {1, 5, now - 1, 0},     {2, 5, now + 3600, -4}, {0xFFFFFFFF, 5, now + 3600, -4},
        {0, 9, now + 3600, -3}, // x longer than the key object holds
    };
    for (const Case &c : cases) {
        d.keyKind = c.keyKind;
        d.keyLength = c.keyLength;
        d.ED = c.ed;
        EXPECT_EQ(CheckExpirationDateM(&d), c.answer) << c.keyKind << " " << c.ed;
        EXPECT_EQ(QzCheckExpirationDateM(&d), c.answer) << c.keyKind << " " << c.ed;
    }
    d.keyKind = 0;
    d.keyLength = 5;
    d.z = nullptr;
    EXPECT_EQ(CheckExpirationDateM(&d), -3);
    EXPECT_EQ(CheckExpirationDateM(nullptr), -1);
    EXPECT_EQ(QzCheckExpirationDateM(nullptr), -1);
}

} // namespace
