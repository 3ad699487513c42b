// Packers and readers on several threads at once share only mTimeLock: each
// round trip must come back intact.
#include "package/fixture.h"

#include <uipack/package.h>

#include <gtest/gtest.h>

#include <pthread.h>

namespace {

using uipack_test::pseudo_random;
using uipack_test::read_file;

// Four threads each pack, restore and query their own files five times; the test then joins them
// and compares the last restored output with its source. Each thread has its own Job, so the
// paths, content and failure count need no lock.
class Threads : public uipack_test::TempDir {};

struct Job {
    std::string source, package, output;
    pkgtest::Bytes content;
    int failures = 0;
};

void *round_trips(void *arg) {
    Job *job = static_cast<Job *>(arg);
    for (int i = 0; i < 5; ++i) {
        // The first failing call skips the rest of its round, so failures counts rounds, at most
        // 5.
        if (QzCompress(job->source.c_str(), job->package.c_str()) != 1 ||
            QzUncompress(job->package.c_str(), job->output.c_str()) != 1 ||
            QzGetUncompressedFileSize(job->package.c_str()) != int32_t(job->content.size()))
            ++job->failures;
    }
    return nullptr;
}

TEST_F(Threads, ConcurrentRoundTrips) {
    constexpr int kThreads = 4;
    Job jobs[kThreads];
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        Job &j = jobs[i];
        j.content = pseudo_random(20000 + 1000 * size_t(i), uint64_t(i));
        // Sizes run from 25000 to 28000 in steps of 1000, so a size taken from another thread's
        // package does not match.
        j.content.resize(j.content.size() + 5000, uint8_t(i)); // partly compressible
        j.source = write("src" + std::to_string(i), j.content);
        j.package = path("pkg" + std::to_string(i));
        j.output = path("out" + std::to_string(i));
        ASSERT_EQ(pthread_create(&threads[i], nullptr, round_trips, &j), 0);
    }
    for (int i = 0; i < kThreads; ++i) {
        // Only after the join are failures and the output file final.
        pthread_join(threads[i], nullptr);
        EXPECT_EQ(jobs[i].failures, 0) << i;
        EXPECT_EQ(read_file(jobs[i].output), jobs[i].content);
    }
}

} // namespace
