#pragma once
// Boxes: a framed area with an optional title on its top edge, holding one content view that fills
// the frame less the margins.

#include <string>

#include "platform/KsApp/KsView.h"

class KsBox : public KsView {
    KS_DECLARE_CLASS(KsBox)
public:
    explicit KsBox(DyRect frame = DyRect{});
    static Ref<KsBox> make(DyRect frame) { return makeRef<KsBox>(frame); }

    const std::string& title() const { return title_; }
    void setTitle(std::string title);
    double fontSize() const { return fontSize_; }
    KsView* contentView() const { return content_.get(); }
    // Replaces the content view (a plain view when null), laid into the content rectangle.
    void setContentView(KsView* view);
    DySize contentViewMargins() const { return margins_; }
    void setContentViewMargins(DySize margins);
    // The frame line, below the title band when there is a title.
    DyRect borderRect() const;
    DyRect contentRect() const;

    bool isFlipped() const override { return true; }
    bool isOpaque() const override { return false; }
    void resizeSubviewsWithOldSize(DySize oldSize) override;
    void drawRect(DyRect dirty) override;

protected:
    ~KsBox() override;

private:
    double titleHeight() const;
    std::string title_;
    double fontSize_ = 11;
    DySize margins_{5, 5};
    Ref<KsView> content_;
};
