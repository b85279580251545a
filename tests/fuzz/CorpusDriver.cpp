// Runs a fuzz target over saved inputs without libFuzzer, so every build's ctest replays each
// corpus: the arguments are folders (every regular file in them, in name order) or single
// files. A failing input ends the run with the file's name on standard error; a run that finds
// no input at all fails too.
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define HENTRA_CORPUS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HENTRA_CORPUS_SANITIZED 1
#endif
#ifdef HENTRA_CORPUS_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

// The file being run, for the handlers below: fixed storage, since they may only write().
char CurrentFile[4096];

void SayCurrentFile() {
    const char prefix[] = "\ncorpus: failed on ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, CurrentFile, std::strlen(CurrentFile));
    (void)!write(STDERR_FILENO, "\n", 1);
}

void OnFatalSignal(int signal) {
    SayCurrentFile();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::vector<fs::path> Inputs(int argc, char** argv) {
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const fs::path given = argv[i];
        if (!fs::is_directory(given)) {
            inputs.push_back(given);
            continue;
        }
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(given))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::ranges::sort(files);
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    return inputs;
}

} // namespace

int main(int argc, char** argv) {
    for (const int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        std::signal(signal, OnFatalSignal);
#ifdef HENTRA_CORPUS_SANITIZED
    __sanitizer_set_death_callback(SayCurrentFile);
#endif
    const std::vector<fs::path> inputs = Inputs(argc, argv);
    if (inputs.empty()) {
        std::fprintf(stderr, "corpus: no inputs in the folders given\n");
        return 1;
    }
    for (const fs::path& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "corpus: cannot read %s\n", path.c_str());
            return 1;
        }
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const std::string name = path.string();
        std::snprintf(CurrentFile, sizeof CurrentFile, "%s", name.c_str());
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("corpus: %zu inputs ran clean\n", inputs.size());
    return 0;
}
