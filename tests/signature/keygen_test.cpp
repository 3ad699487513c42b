// Key generation into the fixed files of the working directory: what is
// refused before any work, a generated pair that signs and verifies, and a
// pair that is replaced whole or not at all.
#include "signature/key_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>

namespace {

using namespace uipack_test;
using Names = std::vector<std::string>;

// A temporary directory that is also the working directory.
class KeyGen : public TempDir {
  protected:
    // GenParams and GenKeyPair take no directory and use fixed names in the working directory, so
    // each test has to stand in a directory of its own. The base class goes first because dir() is
    // needed for the change.
    void SetUp() override {
        TempDir::SetUp();
        ASSERT_NE(getcwd(cwd_, sizeof cwd_), nullptr);
        ASSERT_EQ(chdir(dir().c_str()), 0);
    }
    // Goes back before the base class finishes with the directory, so that the process is not left
    // standing in it and the next SetUp finds a working directory to save.
    void TearDown() override {
        EXPECT_EQ(chdir(cwd_), 0);
        TempDir::TearDown();
    }
    // params.dat with the domain parameters of the standard's validation
    // vector (1024/160), so that key pairs need no parameter generation.
    void vector_params() {
        std::ifstream in(UIPACK_VECTORS_DIR "/kcdsa.txt");
        std::string line, text = "KCDSA Domain Parameters\n\n";
        while (std::getline(in, line)) {
            const std::string name = line.substr(0, 2);
            if (name != "P " && name != "Q " && name != "G ")
                continue;
            std::string hex = line.substr(2);
            // Pads in front to whole words of 8 digits: 255 digits get one zero, and 256 get none
            // because the outer % 8 turns 8 into 0. The 256 digits of a 1024-bit P then give the
            // head "#KCDSA_p (32) =".
            hex = std::string((8 - hex.size() % 8) % 8, '0') + hex;
            text += "#KCDSA_" + std::string(1, char(tolower(line[0]))) + " (" +
                    std::to_string(hex.size() / 8) + ") =";
            for (size_t i = 0; i < hex.size(); i += 8)
                text += " 0x" + hex.substr(i, 8);
            text += "\n";
        }
        // Count and Seed are left out, which the reader allows.
        text += "#KCDSA_ED (1) = 2222121600\n";
        write("params.dat", text);
    }

  private:
    char cwd_[PATH_MAX];
};

TEST_F(KeyGen, GenParamsRefusesBeforeGenerating) {
    // The last two dates are well formed but lie before 1970, and get the same code as a misspelt
    // one. 1970-01-01 is not used here because its answer depends on the time zone.
    const std::pair<const char *, int32_t> dates[] = {
        {"2030-1-01", -3},   {"2030/01/01", -3}, {"30-01-01", -3},   {"2030-01-1", -3},
        {"2030-01-01 ", -3}, {"", -3},           {"1969-12-31", -3}, {"1900-06-01", -3},
    };
    testing::internal::CaptureStdout();
    for (const auto &d : dates)
        EXPECT_EQ(GenParams(1024, 160, d.first), d.second) << d.first;
    EXPECT_EQ(GenParams(1024, 160, nullptr), -1);
    // The date is good here, so -5 comes from the sizes alone.
    const uint32_t sizes[][2] = {{1000, 160}, {1024, 100}, {2304, 256}, {2048, 288}, {0, 0}};
    for (const auto &s : sizes)
        EXPECT_EQ(GenParams(s[0], s[1], "2040-06-01"), -5) << s[0] << "/" << s[1];
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(list_dir(dir()), Names{});
}

TEST_F(KeyGen, GeneratedPairSignsVerifiesAndExpiresWithItsParameters) {
    // A date means midnight in the local zone; with UTC the ED in the file is exactly 2222121600.
    Zone utc("UTC0");
    ASSERT_EQ(GenParams(1024, 160, "2040-06-01"), 0);
    EXPECT_EQ(list_dir(dir()), Names{"params.dat"});
    const std::string params = text_of("params.dat");
    EXPECT_EQ(params.rfind("KCDSA Domain Parameters\n\n#KCDSA_p (32) =", 0), 0u);
    EXPECT_NE(params.find("\n#KCDSA_Seed (20) ="), std::string::npos);
    EXPECT_NE(params.find("\n#KCDSA_ED (1) = 2222121600\n"), std::string::npos); // 2040-06-01

    ASSERT_EQ(GenKeyPair(), 0);
    EXPECT_EQ(list_dir(dir()), (Names{"params.dat", "privkey.dat", "pubkey.dat"}));
    EXPECT_EQ(mode_of("privkey.dat"), 0600u);
    Key par, pri, pub;
    ASSERT_EQ(KCDSA_GetKeyData("params.dat", KCDSA_DOMAIN_PARAMETERS, par.get()), 0);
    ASSERT_EQ(KCDSA_GetKeyData("privkey.dat", KCDSA_PRIVATE_KEY, pri.get()), 0);
    ASSERT_EQ(KCDSA_GetKeyData("pubkey.dat", KCDSA_PUBLIC_KEY, pub.get()), 0);
    // Compared as domain parameters, which leaves out x, y and z: p, q, g, Count, Seed and ED must
    // have passed from params.dat into both key files.
    expect_same(par.get(), pri.get(), KCDSA_DOMAIN_PARAMETERS);
    expect_same(par.get(), pub.get(), KCDSA_DOMAIN_PARAMETERS);
    EXPECT_EQ(pub->ED, 2222121600u);
    EXPECT_EQ(CheckExpirationDate("pubkey.dat"), 1);

    const uint8_t digest[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
    uint8_t signature[40];
    // Goes in as the size of the buffer; Verify gets whatever Sign leaves in it.
    uint32_t length = sizeof signature;
    ASSERT_EQ(KCDSA_Sign(pri.get(), digest, 20, signature, &length), 0);
    EXPECT_EQ(KCDSA_Verify(pub.get(), digest, 20, signature, length), 0);
}

TEST_F(KeyGen, GenKeyPairNeedsCompleteUsableParameters) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(GenKeyPair(), -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The file 'params.dat' was not opened\n");
    EXPECT_EQ(list_dir(dir()), Names{});

    vector_params();
    const std::string complete = text_of("params.dat");
    // Without g the file does not read as parameters, which gives the same -2 as a missing file.
    write("params.dat", complete.substr(0, complete.find("#KCDSA_g")));
    EXPECT_EQ(GenKeyPair(), -2);
    // The later q record replaces the earlier one, so the file still reads and the failure moves
    // on to making the pair.
    write("params.dat", complete + "#KCDSA_q (1) = 0x4\n"); // a q the scheme refuses
    EXPECT_EQ(GenKeyPair(), -3);
    EXPECT_EQ(list_dir(dir()), Names{"params.dat"});
}

TEST_F(KeyGen, PairIsReplacedWholeOrNotAtAll) {
    vector_params();
    ASSERT_EQ(GenKeyPair(), 0);
    const std::string old_private = text_of("privkey.dat"), old_public = text_of("pubkey.dat");
    const Names three{"params.dat", "privkey.dat", "pubkey.dat"};

    // The public key cannot be written for want of space after the private
    // key was: neither file changes.
    const rlim_t limit = (old_private.size() + old_public.size()) / 2;
    // The private key file is the shorter one, as x has 5 words and y 32. The midpoint of the two
    // sizes therefore lets it be written and stops the public one.
    ASSERT_LT(old_private.size(), limit);
    const int32_t rc = with_file_size_limit(limit, [] { return GenKeyPair(); });
    EXPECT_EQ(rc, -5);
    EXPECT_EQ(text_of("privkey.dat"), old_private);
    EXPECT_EQ(text_of("pubkey.dat"), old_public);
    EXPECT_EQ(list_dir(dir()), three);

    // Either name taken by a directory: that file's code, the other file as
    // it was, nothing left behind.
    testing::internal::CaptureStdout();
    ASSERT_EQ(rename("pubkey.dat", "pub.old"), 0);
    ASSERT_EQ(mkdir("pubkey.dat", 0700), 0);
    EXPECT_EQ(GenKeyPair(), -5);
    EXPECT_EQ(text_of("privkey.dat"), old_private);
    // rmdir works only on an empty directory, so this also shows that nothing was put inside.
    ASSERT_EQ(rmdir("pubkey.dat"), 0);
    ASSERT_EQ(rename("pub.old", "pubkey.dat"), 0);
    ASSERT_EQ(rename("privkey.dat", "pri.old"), 0);
    ASSERT_EQ(mkdir("privkey.dat", 0700), 0);
    EXPECT_EQ(GenKeyPair(), -4);
    EXPECT_EQ(text_of("pubkey.dat"), old_public);
    ASSERT_EQ(rmdir("privkey.dat"), 0);
    ASSERT_EQ(rename("pri.old", "privkey.dat"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "The file 'pubkey.dat' was not opened\nThe file 'privkey.dat' was not opened\n");
    EXPECT_EQ(list_dir(dir()), three);

    // A success replaces both: the private key stays its owner's alone, the
    // public key keeps the bits it was given.
    ASSERT_EQ(chmod("privkey.dat", 0644), 0);
    ASSERT_EQ(chmod("pubkey.dat", 0644), 0);
    ASSERT_EQ(GenKeyPair(), 0);
    // A new pair from the same parameters has to differ from the old one, which shows that both
    // files were replaced.
    EXPECT_NE(text_of("privkey.dat"), old_private);
    EXPECT_NE(text_of("pubkey.dat"), old_public);
    EXPECT_EQ(mode_of("privkey.dat"), 0600u);
    EXPECT_EQ(mode_of("pubkey.dat"), 0644u);
    EXPECT_EQ(list_dir(dir()), three);
}

TEST_F(KeyGen, GenParamsKeepsParamsWhenItCannotWrite) {
    // A file cannot take the place of a directory, so valid arguments get as far as the write and
    // fail there with -6.
    ASSERT_EQ(mkdir("params.dat", 0700), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(GenParams(1024, 160, "2040-06-01"), -6);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "The file 'params.dat' was not opened\n");
    EXPECT_EQ(list_dir(dir()), Names{"params.dat"});
    // The new file must be neither left beside the directory nor moved into it.
    EXPECT_EQ(list_dir(path("params.dat")), Names{});
}

} // namespace
