/*
 * Finds icon pictures on disk for a file and draws one at a requested size. The path is first
 * turned into a list of icon names by GIO's content type guess. The names are then looked up as
 * PNG files in the theme folders, and the first name with suitable pictures supplies the map from
 * size to file. The map holds paths, not pixels, so decoding waits until the icon is drawn.
 */
#include "scene/VXKMV_IconRef.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImageSource.h"
#include "scene/VXKMV_ImageUtilities.h"

KS_DEFINE_CLASS(VXKMV_IconRef, KsObject, nullptr)

namespace {

// The "icons" folders to search, most personal first.
std::vector<std::string> iconFolders() {
    // An unset and an empty variable count the same. XDG_DATA_HOME replaces the folder below HOME
    // rather than adding to it.
    std::vector<std::string> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    const char* user = std::getenv("HOME");
    if (home && *home)
        folders.push_back(std::string(home) + "/icons");
    else if (user && *user)
        folders.push_back(std::string(user) + "/.local/share/icons");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
    size_t start = 0;
    // Cuts the list at colons and skips empty entries: "/a::/b" gives /a/icons and /b/icons. The
    // min turns npos into the list's length, so the last entry needs no colon, and start then
    // lands one past the length, which ends the loop.
    while (start <= list.size()) {
        const size_t end = std::min(list.find(':', start), list.size());
        if (end > start) folders.push_back(list.substr(start, end - start) + "/icons");
        start = end + 1;
    }
    return folders;
}

bool isFile(const std::string& path) {
    struct stat s;
    // stat follows symbolic links, so a link to a PNG counts, while a dangling link or a directory
    // does not.
    return ::stat(path.c_str(), &s) == 0 && S_ISREG(s.st_mode);
}

// The theme's icon names for the content type of the file, most specific first.
std::vector<std::string> iconNames(const std::string& path, bool directory) {
    std::vector<std::string> names;
    if (directory) {
        names.push_back("folder");
        return names;
    }
    gboolean uncertain = FALSE;
    // With no data passed, the guess rests on the name alone. The string and the icon below belong
    // to the caller, hence g_free and g_object_unref.
    gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, &uncertain);
    if (type) {
        if (GIcon* icon = g_content_type_get_icon(type)) {
            if (G_IS_THEMED_ICON(icon))
                for (const gchar* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n)
                    names.push_back(*n);
            g_object_unref(icon);
        }
        g_free(type);
    }
    names.push_back("text-x-generic");
    names.push_back("application-x-generic");
    return names;
}

}  // namespace

Ref<VXKMV_IconRef> _createIconRefFromPath(const std::string& path, int32_t* status, double size) {
    auto fail = [&](int code) -> Ref<VXKMV_IconRef> {
        if (status) *status = -code;
        return nullptr;
    };
    struct stat s;
    if (path.empty() || ::stat(path.c_str(), &s) != 0) return fail(errno ? errno : ENOENT);
    const std::vector<std::string> names = iconNames(path, S_ISDIR(s.st_mode));
    const int sizes[] = {512, 256, 128, 96, 64, 48, 32, 24, 16};
    // A name wins when its largest picture reaches the size, or with any picture when no size was
    // asked for or the name is the last. Asked for 256, a name with pictures up to 48 is passed
    // over for the next one; a folder has a single name, so its pictures are taken as they are.
    for (const std::string& name : names) {
        std::map<int, std::string> files;
        for (const std::string& folder : iconFolders())
            for (const char* theme : {"Adwaita", "hicolor"})
                for (int px : sizes) {
                    // The first file found for a size stays, so the folder order, then Adwaita
                    // before hicolor, decides between duplicates.
                    if (files.count(px)) continue;
                    for (const char* context : {"mimetypes", "places", "apps"}) {
                        const std::string file = folder + "/" + theme + "/" + std::to_string(px) + "x" +
                                                 std::to_string(px) + "/" + context + "/" + name + ".png";
                        if (isFile(file)) {
                            files[px] = file;
                            break;
                        }
                    }
                }
        // Pictures below the size asked for are kept too: drawing scales the nearest one.
        if (!files.empty() && (size <= 0 || files.rbegin()->first >= size || name == names.back())) {
            Ref<VXKMV_IconRef> icon = makeRef<VXKMV_IconRef>();
            icon->setFiles(std::move(files));
            if (status) *status = 0;
            return icon;
        }
    }
    return fail(ENOENT);
}

Ref<VXKMV_IconRef> VXKMV_CreateIconRefFromPath(const std::string& path, int32_t* status) {
    return _createIconRefFromPath(path, status, 0);
}

int VXKMV_SizeOfIcon(const VXKMV_IconRef* icon) {
    // The answer never goes below 128, so an icon whose largest picture is 48 is scaled up when
    // drawn at its own size.
    if (!icon || icon->files().empty()) return 128;
    const int largest = icon->files().rbegin()->first;
    return largest >= 512 ? 512 : largest >= 256 ? 256 : 128;
}

Ref<DyImage> VXKMV_DyImageFromIconRef(const VXKMV_IconRef* icon, double width, double height) {
    if (!icon || icon->files().empty()) return nullptr;
    if (width == 0) width = height = VXKMV_SizeOfIcon(icon);
    // The smallest picture that covers the width, else the largest there is.
    auto it = icon->files().lower_bound(int(std::ceil(width)));
    // With pictures of 48, 128 and 256, a width of 100 takes 128 and a width of 300 takes 256,
    // scaled up.
    const std::string& file = it != icon->files().end() ? it->second : icon->files().rbegin()->second;
    Ref<DyImageSource> source = DyImageSourceCreateWithPath(file);
    Ref<DyImage> picture = source ? DyImageSourceCreateImageAtIndex(source.get(), 0) : nullptr;
    Ref<DyContext> bitmap = VXKMV_CreateDyBitmapContextWithSize(width, height);
    if (!picture || !bitmap) return nullptr;
    // Truncated as the bitmap's own size is, so the picture meets the edges exactly at a
    // fractional width.
    DyContextDrawImage(bitmap.get(), DyRectMake(0, 0, std::trunc(width), std::trunc(height)), picture.get());
    return DyBitmapContextCreateImage(bitmap.get());
}

Ref<DyImage> VXKMV_IconImageFromPath(const std::string& path, double width, double height) {
    int32_t status = 0;
    Ref<VXKMV_IconRef> icon = _createIconRefFromPath(path, &status, width);
    if (status != 0 || !icon) return nullptr;
    return VXKMV_DyImageFromIconRef(icon.get(), width, height);
}
