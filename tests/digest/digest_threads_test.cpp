// Digests on several threads at once, each with its own context, starting
// together so that they also race on the first choice of the SHA-256 block
// function.
#include "digest_test_support.h"
#include "has160_model.h"

#include <uipack/digest.h>

#include <atomic>
#include <thread>

using namespace digest_test;

// Checks that parallel threads hashing with separate contexts get correct results. The main thread
// first computes the expected digests, naming the portable block function for SHA-256 and using
// the model for HAS-160. Each worker then hashes its own message twenty times through the exported
// calls, and the results are compared after the joins.
TEST(DigestThreads, ConcurrentDigestsAgree) {
    constexpr int kThreads = 6;
    std::vector<Bytes> messages;
    std::vector<std::string> sha_expected, has_expected;
    for (int i = 0; i < kThreads; ++i) {
        // Lengths run from 5000 to 8885 and leave 8, 17, 26, 35, 44 and 53 bytes after the last
        // whole 64-byte block, so each thread pads a different tail.
        messages.push_back(uipack_test::pseudo_random(5000 + 777 * i, 40 + i));
        sha_expected.push_back(sha256_with(uipack::digest::sha256_blocks_portable,
                                           messages[i].data(), messages[i].size()));
        has_expected.push_back(model_has160(messages[i].data(), messages[i].size()));
    }
    std::atomic<int> ready{0};
    // Sized before the threads start; each worker writes only its own element, so no lock is
    // needed.
    std::vector<std::string> sha_got(kThreads), has_got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < kThreads) {
            }
            const Bytes &m = messages[i];
            uint8_t d[32];
            for (int round = 0; round < 20; ++round) {
                SHA256_Context s;
                SHA256_Init(&s);
                SHA256_Update(&s, m.data(), uint32_t(m.size()));
                SHA256_Final(&s, d);
                sha_got[i] = hex(d, 32);
                HAS160_Context h;
                HAS160_Init(&h);
                HAS160_Update(&h, m.data(), uint32_t(m.size()));
                HAS160_Final(&h, d);
                has_got[i] = hex(d, 20);
            }
        });
    }
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(sha_got, sha_expected);
    EXPECT_EQ(has_got, has_expected);
}
