// Target for what drags and pastes hand the image well: the first byte picks the pasteboard type
// ('U' a URL, 'F' file names separated by NUL bytes, 'T' TIFF data, else text), the rest is its
// contents. File names and file URLs are kept inside a folder that does not exist, so no file is
// read; URLs of other schemes than file must be refused without any fetch.
#include <cstdint>
#include <string>

#include "platform/Ks/url/KsURL.h"
#include "platform/KsApp/KsPasteboard.h"
#include "views/VXParameterControls.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    char kind = static_cast<char>(data[0]);
    std::string payload(reinterpret_cast<const char*>(data + 1), size - 1);
    KsPasteboard* board = KsPasteboard::pasteboardWithName("VXFuzzImagePasteboard");
    switch (kind) {
        case 'U':
            // File URLs stay inside the folder that does not exist, as file names do.
            if (Ref<KsURL> url = KsURL::URLWithString(payload);
                url && url->isFileURL() && url->path().rfind("/nonexistent-vexilo-fuzz/", 0) != 0)
                return 0;
            board->declareTypes({KsPasteboardTypeURL}, nullptr);
            board->setString(payload, KsPasteboardTypeURL);
            break;
        case 'F': {
            board->declareTypes({KsFilenamesPboardType}, nullptr);
            std::string confined;
            size_t start = 0;
            for (size_t i = 0; i <= payload.size(); ++i)
                if (i == payload.size() || payload[i] == '\0') {
                    std::string name = payload.substr(start, i - start);
                    for (char& c : name)
                        if (c == '/') c = '_';
                    confined += "/nonexistent-vexilo-fuzz/" + name;
                    confined += '\0';
                    start = i + 1;
                }
            board->setData(KsBytes(confined.begin(), confined.end()), KsFilenamesPboardType);
            break;
        }
        case 'T':
            board->declareTypes({KsPasteboardTypeTIFF}, nullptr);
            board->setData(KsBytes(payload.begin(), payload.end()), KsPasteboardTypeTIFF);
            break;
        default:
            board->declareTypes({KsPasteboardTypeString}, nullptr);
            board->setString(payload, KsPasteboardTypeString);
            break;
    }
    bool can = VXImageView::canCreateImageFromPasteboard(board);
    Ref<KsImage> image = VXImageView::newImageFromPasteboard(board);
    // Only file URLs, file names and TIFF data can give an image.
    if (image && kind != 'T' && kind != 'U' && kind != 'F') __builtin_trap();
    (void)can;
    return 0;
}
