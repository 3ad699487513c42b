// The key id of a key file worked out by Python's hashlib from the file's
// own words, as an oracle independent of the library: SHA-256 over y
// big-endian in as many bytes as p has, first 8 bytes in lower-case hex.
// A private-key file has no y; the oracle then answers "".
#pragma once

#include <cstdio>
#include <string>

namespace uipack_test {

inline bool have_python() {
    return std::system("python3 -c 'import hashlib' >/dev/null 2>&1") == 0;
}

// "" when python3 is missing or the file has no y.
inline std::string python_key_id(const std::string &key_file) {
    const std::string script =
        "import hashlib,re,sys\n"
        "t=open(sys.argv[1]).read()\n"
        "def n(k):\n"
        "  m=re.search(r'#KCDSA_'+k+r'\\s*\\(\\s*\\d+\\)\\s*=([^#]*)',t)\n"
        "  return None if m is None else int(''.join('%08X'%int(w,16) for w in "
        "m.group(1).split()),16)\n"
        "p,y=n('p'),n('y')\n"
        "if y is not None: "
        "print(hashlib.sha256(y.to_bytes((p.bit_length()+7)//8,'big')).hexdigest()[:16])\n";
    const std::string command = "python3 -c \"$UIPACK_ORACLE\" '" + key_file + "' 2>/dev/null";
    setenv("UIPACK_ORACLE", script.c_str(), 1);
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    char line[64] = {};
    const bool got = fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    std::string id = got ? line : "";
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r'))
        id.pop_back();
    return id;
}

} // namespace uipack_test
