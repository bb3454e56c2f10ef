#pragma once
// Icons of files: the picture the desktop's icon theme shows for a file's type, at the sizes the
// theme holds (a folder's for folders, a generic document's when the type has none). Themes are
// looked up in the "icons" folders of $XDG_DATA_HOME and $XDG_DATA_DIRS, the Adwaita theme first,
// then hicolor.

#include <cstdint>
#include <map>
#include <string>

#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsObject.h"

class VXKMV_IconRef : public KsObject {
    KS_DECLARE_CLASS(VXKMV_IconRef)
public:
    // Square size in pixels → the PNG file that holds it.
    const std::map<int, std::string>& files() const { return files_; }
    void setFiles(std::map<int, std::string> files) { files_ = std::move(files); }

private:
    std::map<int, std::string> files_;
};

// Status codes of the icon functions: 0, or the negated errno of the failing step (-ENOENT for a
// missing file or a type without any icon in the installed themes).
// The icon of the file at `path`, owned by the caller, or null with the status set.
Ref<VXKMV_IconRef> VXKMV_CreateIconRefFromPath(const std::string& path, int32_t* status);
// The same, holding at least the sizes from `size` up when the theme has them.
Ref<VXKMV_IconRef> _createIconRefFromPath(const std::string& path, int32_t* status, double size);
// 512 when the icon holds a 512-pixel picture, else 256 when it holds a 256-pixel one, else 128.
int VXKMV_SizeOfIcon(const VXKMV_IconRef* icon);
// The icon drawn over a standard bitmap of width × height (width 0: the icon's own size).
Ref<DyImage> VXKMV_DyImageFromIconRef(const VXKMV_IconRef* icon, double width, double height);
// Nil when the file has no icon.
Ref<DyImage> VXKMV_IconImageFromPath(const std::string& path, double width, double height);
