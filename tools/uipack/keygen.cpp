#include "cli.h"
#include "keyfile.h"
#include "trusted.h"

#include "KCDSA/inner.h"
#include "signature/keys.h"

#include <uipack/signature.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>

namespace uipack_cli {
namespace {

// The names the library gives its files. run_keygen looks for them before generating, so the list
// has to agree with what the library writes.
const char *const kKeyFiles[] = {"params.dat", "privkey.dat", "pubkey.dat"};

bool parse_bits(const std::string &text, uint32_t *p_bits, uint32_t *q_bits) {
    unsigned p = 0, q = 0;
    char end = 0;
    if (sscanf(text.c_str(), "%u/%u%c", &p, &q, &end) != 2)
        return false;
    *p_bits = p;
    *q_bits = q;
    return uipack::kcdsa::parameter_sizes_supported(p, q);
}

// Why text is no expiry date that keygen takes, or "": the library reads any
// "YYYY-MM-DD" and lets mktime carry an impossible day or month into the
// next, so the calendar is checked here; and the key's life must not be over
// before it begins, at local midnight at the start of that date.
std::string date_problem(const std::string &text) {
    int year = 0, month = 0, day = 0;
    if (!uipack::keys::date_fields(text.c_str(), &year, &month, &day))
        return "give the date as YYYY-MM-DD";
    static const char *const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    if (month < 1 || month > 12)
        return "there is no month " + text.substr(5, 2);
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int days[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (day < 1 || day > days[month - 1])
        return std::string(kMonths[month - 1]) + " " + text.substr(0, 4) + " has no day " +
               text.substr(8, 2);
    const time_t now = time(nullptr);
    struct tm local;
    char today[16];
    localtime_r(&now, &local);
    strftime(today, sizeof today, "%Y-%m-%d", &local);
    // Dates of this form order as their texts do.
    if (text <= today)
        return std::string("the date is not in the future (today is ") + today +
               "); a key expires at local midnight at the start of its date";
    return "";
}

std::string a_year_from_today() {
    time_t t = time(nullptr);
    struct tm local;
    localtime_r(&t, &local);
    local.tm_year += 1;
    // The negative value makes mktime work out daylight saving time for the new date; today's
    // setting may not apply a year on.
    local.tm_isdst = -1;
    t = mktime(&local); // 29 February becomes 1 March
    localtime_r(&t, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// Shows what is being done and for how long on stderr while work() runs,
// when stderr is a terminal; otherwise just runs it.
template <class Work> auto with_progress(const std::string &what, Work work) {
    // Both return statements must yield the same type for auto, so work() has to return a value.
    if (!isatty(STDERR_FILENO))
        return work();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    const auto start = std::chrono::steady_clock::now();
    // The ticker holds the mutex except while it waits. It prints "0 s" at once, then about once a
    // second until wait_for sees done.
    std::thread ticker([&] {
        std::unique_lock<std::mutex> lock(m);
        do {
            const long s = long(std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count());
            fprintf(stderr, "\r%s... %ld s", what.c_str(), s);
            fflush(stderr);
        } while (!cv.wait_for(lock, std::chrono::seconds(1), [&] { return done; }));
    });
    auto result = work();
    {
        // Setting done under the mutex keeps the change from falling between the ticker's check
        // and its sleep, where the notification would be lost and the join delayed by up to a
        // second.
        std::lock_guard<std::mutex> lock(m);
        done = true;
    }
    cv.notify_one();
    ticker.join();
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Printed after the join so that the two threads' output cannot mix. The text is longer than
    // the last tick and covers it completely.
    fprintf(stderr, "\r%s... done in %.1f s\n", what.c_str(), s);
    return result;
}

// Adds a slash unless there is one: "keys" and "keys/" both give keys/params.dat, and "." gives
// the bare name.
std::string in_dir(const std::string &dir, const char *name) {
    return dir == "." ? std::string(name) : dir + (dir.back() == '/' ? "" : "/") + name;
}

// Writes params.dat into the working directory with the domain parameters
// (p, q, g, the seed, the counter and the expiry) of the key file at from,
// as GenParams would have written them: 0, or -6 as GenParams gives for a
// file that cannot be written.
int32_t copy_params(const std::string &from) {
    KeyObject key;
    if (key.get() == nullptr ||
        KCDSA_GetKeyData(from.c_str(), KCDSA_DOMAIN_PARAMETERS, key.get()) != 0)
        return -5;
    return KCDSA_SaveKeyData("params.dat", KCDSA_DOMAIN_PARAMETERS, key.get()) == 0 ? 0 : -6;
}

// Generates the three key files into the working directory and checks
// that each reads back. "" when all three are complete, else the reason
// (the files of dir are never touched here). With params_from, the domain
// parameters are those of that key file instead of new ones.
std::string generate_set(const std::string &dir, uint32_t p_bits, uint32_t q_bits,
                         const std::string &date, const std::string &params_from) {
    const std::string sizes = std::to_string(p_bits) + "/" + std::to_string(q_bits);
    const std::string kept = "; the key files in " + quoted(dir) + " are as they were";
    errno = 0;
    const int32_t params =
        !params_from.empty() ? copy_params(params_from)
                             : with_progress("generating " + sizes + "-bit domain parameters", [&] {
                                   return GenParams(p_bits, q_bits, date.c_str());
                               });
    const int params_error = errno;
    if (params == -3)
        return "--expires " + date + " is not a date that local time can express";
    if (params == -6)
        return "cannot write " + quoted(in_dir(dir, "params.dat")) + ": " +
               (params_error != 0 ? error_text(params_error) : "write failed") + kept;
    if (params != 0)
        return "generating the domain parameters failed (code " + std::to_string(params) + ")" +
               kept;
    errno = 0;
    const int32_t pair = GenKeyPair(); // fast next to the parameters
    const int pair_error = errno;
    if (pair == -4 || pair == -5)
        return "cannot write " + quoted(in_dir(dir, pair == -4 ? "privkey.dat" : "pubkey.dat")) +
               ": " + (pair_error != 0 ? error_text(pair_error) : "write failed") + kept;
    if (pair != 0)
        return "generating the key pair failed (code " + std::to_string(pair) + ")" + kept;
    for (const char *name : kKeyFiles) {
        KeyFile key;
        std::string reason;
        if (!read_key_file(name, key, &reason))
            return "the new " + std::string(name) + " does not read back (" + reason + ")" + kept;
    }
    return "";
}

int run_keygen(const Args &args) {
    const std::string params_from = args.option("--params");
    if (!params_from.empty()) {
        if (args.has("--bits") || args.has("--expires"))
            return usage("keygen", "--params takes the sizes and the expiry from PARAMS; "
                                   "--bits and --expires go without it");
        KeyFile given;
        std::string reason;
        if (!read_key_file(params_from, given, &reason))
            return fail(reason);
        if (expired(given.expiry))
            return fail("the domain parameters in " + quoted(params_from) + " expired on " +
                        local_date(given.expiry) +
                        " (local time); a key pair made under them would have expired already");
    }
    uint32_t p_bits = 2048, q_bits = 256;
    if (args.has("--bits") && !parse_bits(args.option("--bits"), &p_bits, &q_bits)) {
        fprintf(stderr,
                "uipack: keygen: --bits %s: give PBITS/QBITS with PBITS 1024, 1280, "
                "1536, 1792 or 2048 and QBITS 160, 192, 224 or 256\n",
                args.option("--bits").c_str());
        return kUsage;
    }
    const std::string date = args.has("--expires") ? args.option("--expires") : a_year_from_today();
    const std::string problem = params_from.empty() ? date_problem(date) : "";
    if (!problem.empty()) {
        fprintf(stderr, "uipack: keygen: --expires %s: %s\n", quoted(date).c_str(),
                problem.c_str());
        return kUsage;
    }
    const std::string dir = args.has("--dir") ? args.option("--dir") : ".";
    PathProbe where = probe(dir);
    // A missing key directory is made, for its owner alone: it is where the
    // private key lives. Its parent must exist.
    if (where.kind == PathProbe::kMissing && mkdir(dir.c_str(), 0700) != 0)
        return fail("cannot create directory " + quoted(dir) + ": " + error_text(errno));
    if (where.kind != PathProbe::kMissing && where.kind != PathProbe::kDirectory)
        return fail(quoted(dir) + " is not a directory");
    if (access(dir.c_str(), W_OK | X_OK) != 0)
        return fail("cannot create files in " + quoted(dir) + ": " + error_text(errno));
    if (!args.has("--force")) {
        for (const char *name : kKeyFiles) {
            if (probe(in_dir(dir, name)).kind != PathProbe::kMissing)
                return fail(quoted(in_dir(dir, name)) +
                            " exists; give --force to replace the key files in " + quoted(dir));
        }
    }
    // The library writes the key files under fixed names in the working
    // directory: a fresh directory inside DIR, so that the set replaces the
    // old one only once all three files are complete.
    // PARAMS is read from inside the stage: a relative path must not change
    // its meaning there.
    std::string params_path;
    if (!params_from.empty()) {
        char *full = realpath(params_from.c_str(), nullptr);
        if (full == nullptr)
            return fail("cannot open " + quoted(params_from) + ": " + error_text(errno));
        params_path = full;
        free(full);
    }
    std::string stage = in_dir(dir, ".uipack-keygen-XXXXXX");
    if (mkdtemp(&stage[0]) == nullptr)
        return fail("cannot create files in " + quoted(dir) + ": " + error_text(errno));
    if (chdir(stage.c_str()) != 0) {
        const int e = errno;
        rmdir(stage.c_str());
        return fail("cannot enter " + quoted(dir) + ": " + error_text(e));
    }
    const std::string stage_name = stage.substr(stage.find_last_of('/') + 1);
    const std::string failed = generate_set(dir, p_bits, q_bits, date, params_path);
    if (!failed.empty()) {
        for (const char *name : kKeyFiles)
            unlink(name);
        if (chdir("..") != 0 || rmdir(stage_name.c_str()) != 0)
            fprintf(stderr, "uipack: warning: cannot remove %s\n", quoted(stage).c_str());
        return fail(failed);
    }
    for (const char *name : kKeyFiles) {
        const std::string target = std::string("../") + name;
        // A replaced public file keeps the permission bits it had; the
        // private key stays 0600.
        struct stat old;
        if (std::string(name) != "privkey.dat" && stat(target.c_str(), &old) == 0)
            chmod(name, old.st_mode & 07777);
        if (rename(name, target.c_str()) != 0)
            return fail("cannot move the new " + std::string(name) + " into " + quoted(dir) + ": " +
                        error_text(errno) + "; the new key files are in " + quoted(stage));
    }
    if (chdir("..") != 0 || rmdir(stage_name.c_str()) != 0)
        fprintf(stderr, "uipack: warning: cannot remove %s\n", quoted(stage).c_str());

    KeyFile key;
    std::string reason;
    if (!read_key_file("pubkey.dat", key, &reason))
        return fail(reason);
    printf("key sizes:  p %u bits, q %u bits\n", key.p_bits, key.q_bits);
    printf("key id:     %s\n", key_id_of("pubkey.dat").c_str());
    printf("expires:    %s (local time)%s\n", local_date(key.expiry).c_str(),
           expired(key.expiry) ? ", already expired" : "");
    printf("parameters: %s\n", in_dir(dir, "params.dat").c_str());
    printf("private:    %s (mode 0600; keep it secret)\n", in_dir(dir, "privkey.dat").c_str());
    printf("public:     %s\n", in_dir(dir, "pubkey.dat").c_str());
    return kOk;
}

const Option kKeygenOptions[] = {{"--bits", true}, {"--expires", true}, {"--params", true},
                                 {"--dir", true},  {"--force", false},  {nullptr, false}};

} // namespace

const Command kKeygenCommand = {
    "keygen",
    "[--bits PBITS/QBITS] [--expires YYYY-MM-DD | --params PARAMS] [--dir DIR] [--force]",
    "generate KCDSA domain parameters and a key pair",
    "Generates KCDSA domain parameters and a key pair into DIR (default: the\n"
    "working directory): params.dat, privkey.dat (mode 0600) and pubkey.dat.\n\n"
    "  --bits PBITS/QBITS    sizes of the primes p and q (default 2048/256); PBITS\n"
    "                        1024, 1280, 1536, 1792 or 2048, QBITS 160, 192, 224\n"
    "                        or 256. 1024/160 is quick; 2048/256 takes a while\n"
    "  --expires YYYY-MM-DD  the key expires at local midnight that day, a real\n"
    "                        calendar day after today (default: a year from\n"
    "                        today)\n"
    "  --params PARAMS       make a new key pair under the domain parameters of the\n"
    "                        key file PARAMS (params.dat, or a key of the same\n"
    "                        domain) instead of new ones; the pair takes their\n"
    "                        expiry, and params.dat in DIR gets them\n"
    "  --dir DIR             where the key files go (made, mode 0700, if missing)\n"
    "  --force               replace existing key files\n\n"
    "Existing key files are not replaced without --force. The new set is\n"
    "written into a fresh directory inside DIR and moved into place only once\n"
    "all three files are complete: a failure leaves the old set as it was. On\n"
    "a terminal, the time taken so far is shown while the parameters are\n"
    "generated. The summary names the new pair's key id.",
    0,
    0,
    run_keygen,
    kKeygenOptions,
};

} // namespace uipack_cli
