#pragma once
// What Debian's ffprobe and ffmpeg read back from a movie file, for the movie tests.
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vxtest {

inline std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// "key=value" lines of ffprobe for the first video stream and the container.
inline std::map<std::string, std::string> probeMovie(const std::string& path) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(
        commandOutput("ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                      "stream=codec_name,width,height,nb_read_frames:format=duration,format_name -of default=nw=1 '" +
                      path + "'"));
    for (std::string line; std::getline(lines, line);)
        if (size_t eq = line.find('='); eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    return fields;
}

// The RGB bytes of frame `index`, decoded by ffmpeg.
inline std::vector<unsigned char> decodeFrame(const std::string& path, int index) {
    std::string raw = commandOutput("ffmpeg -v error -i '" + path + "' -vf 'select=eq(n\\," + std::to_string(index) +
                                    ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return std::vector<unsigned char>(raw.begin(), raw.end());
}

}  // namespace vxtest
