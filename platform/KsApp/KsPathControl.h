#pragma once
// Path controls: a row of segments made from a URL's path, one per component (percent escapes
// removed), each truncating its title at the end when space is short. A click on a segment
// records its index and sends the action.

#include <string>
#include <vector>

#include "platform/KsApp/KsControl.h"

class KsPathControl : public KsControl {
    KS_DECLARE_CLASS(KsPathControl)
public:
    explicit KsPathControl(DyRect frame = DyRect{});
    static Ref<KsPathControl> make(DyRect frame) { return makeRef<KsPathControl>(frame); }

    const std::string& URL() const { return url_; }
    // Segments come from the path after "scheme://host" (or the whole text without a scheme).
    void setURL(const std::string& url);
    const std::vector<std::string>& segmentTitles() const { return titles_; }
    // Each segment's rectangle, left to right.
    std::vector<DyRect> segmentFrames() const;
    // The segment of the last click, -1 for none.
    int64_t clickedSegmentIndex() const { return clicked_; }
    // Records `index` (-1 for none) as clicked and sends the action.
    void clickSegment(int64_t index);

    bool isOpaque() const override { return false; }
    void mouseDown(KsEvent* event) override;
    void drawRect(DyRect dirty) override;
    std::string accessibilityRole() const override { return "AXPathControl"; }

protected:
    ~KsPathControl() override;

private:
    std::string url_;
    std::vector<std::string> titles_;
    int64_t clicked_ = -1;
};
