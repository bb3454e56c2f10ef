#pragma once
// A layer that draws one line of text: string, font (PostScript name) and size, foreground
// colour, alignment ("left", "center", "right") and truncation ("none", or "end": the line is cut
// at the bounds' width with an ellipsis). The line's top sits at the top of the bounds.

#include <string>

#include "platform/Ly/LyLayer.h"

class LyTextLayer : public LyLayer {
    KS_DECLARE_CLASS(LyTextLayer)
public:
    static Ref<LyTextLayer> layer();
    std::string className() const override { return "LyTextLayer"; }
    void initWithLayer(const LyLayer& other) override;

    const std::string& string() const { return string_; }
    void setString(std::string s);
    const std::string& fontName() const { return fontName_; }
    void setFontName(std::string name);
    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    // White until set.
    DyColor* foregroundColor() const { return foregroundColor_.get(); }
    void setForegroundColor(Ref<DyColor> color);
    const std::string& alignmentMode() const { return alignment_; }
    void setAlignmentMode(std::string mode);
    const std::string& truncationMode() const { return truncation_; }
    void setTruncationMode(std::string mode);

    void drawInContext(DyContext* context) override;
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;

protected:
    LyTextLayer();

private:
    void changed(const std::string& key, const KsValue& old);
    std::string string_;
    std::string fontName_ = "DejaVuSans";
    double fontSize_ = 36;
    Ref<DyColor> foregroundColor_;
    std::string alignment_ = "left";
    std::string truncation_ = "none";
};
