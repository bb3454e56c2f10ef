#pragma once
// Layers: a model tree of rectangles with geometry, a 4 × 4 transform, opacity, background and
// border, contents (an image placed by a gravity, or drawn by the layer itself into a 2-D context)
// and ordered sublayers. Changing an animatable property of a layer in a tree runs the layer's
// action for that key, by default an implicit animation from the old value; a presentation copy
// carries the values of the running animations at a given time.
//
// Coordinates are y up, as in the 2-D drawing layer. A layer's bounds are its own space; the point
// of the bounds at the anchor point (unit coordinates) sits at the position in the superlayer,
// with the transform applied about it. A tree is used from one thread at a time.

#include <map>
#include <string>
#include <vector>

#include "platform/Dy/DyColor.h"
#include "platform/Dy/DyContext.h"
#include "platform/Dy/DyImage.h"
#include "platform/Ks/core/KsGeometry.h"
#include "platform/Ks/core/KsKeyValueCoding.h"
#include "platform/Ks/core/KsObject.h"
#include "platform/Ks/plist/KsCoding.h"
#include "platform/Ly/LyAnimation.h"
#include "platform/Ly/LyTransform.h"

class ZGLDrawableImage;

class LyLayer;

// The clock values of a display refresh: host time in seconds and the refresh period.
struct LyTimeStamp {
    double hostTime = 0;
    double refreshPeriod = 1.0 / 60;
};

// Contents gravities.
extern const char* const kLyGravityCenter;            // "center"
extern const char* const kLyGravityTop;               // "top"
extern const char* const kLyGravityBottom;            // "bottom"
extern const char* const kLyGravityLeft;              // "left"
extern const char* const kLyGravityRight;             // "right"
extern const char* const kLyGravityTopLeft;           // "topLeft"
extern const char* const kLyGravityTopRight;          // "topRight"
extern const char* const kLyGravityBottomLeft;        // "bottomLeft"
extern const char* const kLyGravityBottomRight;       // "bottomRight"
extern const char* const kLyGravityResize;            // "resize"
extern const char* const kLyGravityResizeAspect;      // "resizeAspect"
extern const char* const kLyGravityResizeAspectFill;  // "resizeAspectFill"

// The largest side, in pixels, of a layer's own drawing: a layer whose bounds at its contents
// scale exceed it draws only the part (from its top left) that fits.
inline constexpr size_t kLyMaximumBackingSide = 16384;

// Where a layer's contents go in its bounds, for an image of `imageSize` pixels at `scale`.
DyRect LyContentsRectForGravity(const std::string& gravity, DyRect bounds, DySize imageSize, double scale);

class LyLayerDelegate {
public:
    virtual ~LyLayerDelegate();
    // Answers true with the action (null for "none") to decide it; false leaves it to the layer.
    virtual bool actionForLayer(LyLayer* layer, const std::string& key, Ref<KsObject>* action);
    // Answers false when it does not draw (the layer then draws nothing).
    virtual bool drawLayerInContext(LyLayer* layer, DyContext* context);
    virtual void layoutSublayersOfLayer(LyLayer* layer);
};

class LyLayer : public KsObject, public KsKeyValueCoding, public KsCoding {
    KS_DECLARE_CLASS(LyLayer)
public:
    static Ref<LyLayer> layer();
    std::string className() const override { return "LyLayer"; }

    // A layer of the same class carrying `other`'s model state (what presentation copies are made
    // of). Subclasses copy their own state in initWithLayer.
    virtual Ref<LyLayer> makeLayerOfSameClass() const;
    virtual void initWithLayer(const LyLayer& other);

    // --- geometry ---
    DyRect bounds() const { return bounds_; }
    void setBounds(DyRect r);
    DyPoint position() const { return position_; }
    void setPosition(DyPoint p);
    DyPoint anchorPoint() const { return anchorPoint_; }
    void setAnchorPoint(DyPoint p);
    double zPosition() const { return zPosition_; }
    void setZPosition(double z);
    const LyTransform& transform() const { return transform_; }
    void setTransform(const LyTransform& t);
    // The bounds as the superlayer sees them (the bounding box under a transform); setting it
    // moves and resizes the layer.
    DyRect frame() const;
    void setFrame(DyRect r);
    // Bounds space to the superlayer's space.
    LyTransform transformToSuperlayer() const;

    // --- appearance ---
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    DyColor* backgroundColor() const { return backgroundColor_.get(); }
    void setBackgroundColor(Ref<DyColor> c);
    DyColor* borderColor() const { return borderColor_.get(); }
    void setBorderColor(Ref<DyColor> c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    DyImage* contents() const { return contents_.get(); }
    void setContents(Ref<DyImage> image);
    // The class default ("resize" for LyLayer) until set.
    std::string contentsGravity() const;
    void setContentsGravity(std::string gravity);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s);
    bool needsDisplayOnBoundsChange() const;
    void setNeedsDisplayOnBoundsChange(bool b);
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }

    // --- tree ---
    const std::vector<Ref<LyLayer>>& sublayers() const { return sublayers_; }
    LyLayer* superlayer() const { return superlayer_; }
    // Renderers that draw the layer as the root of their tree. A root that is drawn animates its
    // changes implicitly as a sublayer does; one that is not changes at once.
    void addDisplayingRenderer() { ++displayingRenderers_; }
    void removeDisplayingRenderer() {
        if (displayingRenderers_ > 0) --displayingRenderers_;
    }
    void addSublayer(LyLayer* layer);
    void insertSublayerAtIndex(LyLayer* layer, size_t index);
    void removeFromSuperlayer();
    void replaceSublayer(LyLayer* old, LyLayer* replacement);
    void setSublayers(const std::vector<Ref<LyLayer>>& layers);
    // Not retained.
    LyLayerDelegate* delegate() const { return delegate_; }
    void setDelegate(LyLayerDelegate* d) { delegate_ = d; }

    // --- drawing ---
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // Draws the layer's own contents when it asked for it: through `display`.
    void displayIfNeeded();
    // Makes the contents: a bitmap of the bounds at the contents scale drawn by drawInContext.
    virtual void display();
    // The delegate's drawing by default. The context's user space is the layer's bounds.
    virtual void drawInContext(DyContext* context);
    // Draws the model tree into a 2-D context whose user space is this layer's bounds.
    void renderInContext(DyContext* context);
    // Where self-drawn contents cover the bounds (all of them unless the drawing was clipped to
    // kLyMaximumBackingSide), or a null rectangle for contents set from outside.
    DyRect backingRect() const { return backingRect_; }
    // Contents an OpenGL layer drew in a context of its own, covering backingRect(), for renderers
    // to sample where contents() is null; null for other layers.
    ZGLDrawableImage* backingDrawableImage() const { return backingDrawable_.get(); }
    // What a renderer calls on every model layer before a frame: displayIfNeeded by default;
    // layers that make their contents otherwise (OpenGL layers) override it.
    virtual void updateContentsForFrame(double hostTime, const LyTimeStamp* timeStamp);
    // The host time at which the layer's own contents next change (infinity by default).
    virtual double nextContentsTime(double hostTime) const;
    void setNeedsLayout() { needsLayout_ = true; }
    void layoutIfNeeded();
    virtual void layoutSublayers();

    // --- key-value coding ---
    // The properties above by name ("bounds", "position", "opacity", ...); any other key is a
    // custom one kept by the layer, answering defaultValueForKey until set. Custom keys are
    // observable and animatable like the others.
    KsValue valueForKey(const std::string& key) const override;
    void setValueForKey(const KsValue& value, const std::string& key) override;
    KsValue valueForUndefinedKey(const std::string& key) const override;
    void setValueForUndefinedKey(const KsValue& value, const std::string& key) override;
    // Class defaults: "contentsGravity" "resize", "needsDisplayOnBoundsChange" false, "opacity" 1,
    // "anchorPoint" (0.5, 0.5), "contentsScale" 1; null for others.
    virtual KsValue defaultValueForKey(const std::string& key) const;
    // Whether a change of `key` is animated by default.
    virtual bool isAnimatableKey(const std::string& key) const;

    // --- actions ---
    // Actions by name, asked by actionForKey after the delegate.
    const std::map<std::string, Ref<KsObject>>& actions() const { return actions_; }
    void setActions(std::map<std::string, Ref<KsObject>> actions) { actions_ = std::move(actions); }
    // The delegate's answer, else the action map's entry (a null entry means none), else the class
    // default (defaultActionForKey), else for an animatable key an animation of the transaction.
    virtual Ref<KsObject> actionForKey(const std::string& key);
    static Ref<KsObject> defaultActionForKey(const std::string& key);
    // Runs the action for `key` (when it is an LyAction); answers whether there was one.
    bool runActionForKey(const std::string& key, KsObject* object = nullptr, const KsDictionary* arguments = nullptr);

    // --- animations ---
    // Adds a copy under `key` (replacing an animation of that key); an animation with begin time
    // 0 begins when the current transaction commits.
    void addAnimation(LyAnimation* animation, const std::string& key);
    void removeAnimationForKey(const std::string& key);
    void removeAllAnimations();
    // The layer's copy, or null.
    LyAnimation* animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    bool hasAnimations() const { return !animations_.empty(); }

    // --- timing ---
    double beginTime() const { return beginTime_; }
    void setBeginTime(double t);
    double speed() const { return speed_; }
    void setSpeed(double s);
    double timeOffset() const { return timeOffset_; }
    void setTimeOffset(double t);
    // The layer's local time at host time `hostTime`: through every ancestor, each mapping its
    // parent's time t to (t − beginTime) · speed + timeOffset.
    double localTimeAtHostTime(double hostTime) const;
    // The same at the current host time (KsClock).
    double currentLocalTime() const;

    // --- presentation ---
    // A copy of the tree below (and including) this layer with the animated values at host time
    // `hostTime`; animations that ended are removed from the model first (and their delegates
    // told), those that start are announced.
    Ref<LyLayer> presentationLayerAtTime(double hostTime);
    // The current presentation copy (at the current host time).
    Ref<LyLayer> presentationLayer() { return presentationLayerAtTime(currentLocalHostTime()); }
    // For a presentation copy: the model layer it was made from; for a model layer: itself.
    LyLayer* modelLayer() const { return model_ ? model_ : const_cast<LyLayer*>(this); }
    // The earliest host time after `hostTime` at which an animation of the tree changes a value:
    // `hostTime` itself while one runs, infinity when none will.
    double nextAnimationTime(double hostTime) const;

    // --- hit testing and conversion ---
    // The deepest visible layer whose bounds hold `point` (in the superlayer's space), or null.
    LyLayer* hitTest(DyPoint point);
    bool containsPoint(DyPoint point) const;
    DyPoint convertPointToLayer(DyPoint point, const LyLayer* layer) const;
    DyPoint convertPointFromLayer(DyPoint point, const LyLayer* layer) const;

    // Gives the animations added with begin time 0 their begin: the commit of their transaction.
    void resolvePendingAnimations(double localTime);

    // Bumped by every change of any layer: renderers compare it to know whether to draw again.
    static uint64_t changeCount();

    // --- archiving (keyed coders only) ---
    // The geometry, transform, appearance, name, timing and sublayers; not contents, delegate,
    // actions, custom keys or animations. Archives are outside input: decoding fails (through the
    // unarchiver) on non-finite numbers, negative sizes, an opacity outside 0…1 or a contents
    // scale that is not above 0, and sublayers decode only as layers.
    void encodeWithCoder(KsCoder& coder) const override;
    Ref<KsObject> initWithCoder(KsCoder& coder) override;

protected:
    LyLayer();
    ~LyLayer() override;
    // Subclasses call it from setters of their own properties: tells observers, runs the action
    // for the key and marks the tree changed.
    void propertyWillChange(const std::string& key);
    void propertyDidChange(const std::string& key, const KsValue& oldValue);
    static double currentLocalHostTime();
    // Contents the layer made itself, covering `covered` of its bounds.
    void setBackingContents(Ref<DyImage> image, DyRect covered);
    // The same for a drawing left in an OpenGL drawable (rows from the bottom).
    void setBackingDrawableImage(Ref<ZGLDrawableImage> image, DyRect covered);
    // Clears the redisplay request (after the layer made its contents for it).
    void clearNeedsDisplay() { needsDisplay_ = false; }

private:
    friend class LyTransaction;
    struct AnimationEntry {
        std::string key;
        Ref<LyAnimation> animation;
        bool pending = false;  // begin time set at commit
        bool started = false;
    };
    void applyAnimations(LyLayer& copy, double localTime);
    static void applyAnimation(LyLayer& copy, const LyAnimation* animation, double time, int depth);
    void finishEndedAnimations(double localTime);
    void sortedForDrawing(std::vector<LyLayer*>* out) const;
    void renderTreeInContext(DyContext* context, double parentOpacity);
    void renderLayerBodyInContext(DyContext* context, double alpha);
    void setValueWithoutActions(const KsValue& value, const std::string& key);
    KsValue propertyValue(const std::string& key, bool* known) const;
    bool setPropertyValue(const KsValue& value, const std::string& key);

    DyRect bounds_{};
    DyPoint position_{};
    DyPoint anchorPoint_{0.5, 0.5};
    double zPosition_ = 0;
    LyTransform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    Ref<DyColor> backgroundColor_, borderColor_;
    double borderWidth_ = 0;
    Ref<DyImage> contents_;
    Ref<ZGLDrawableImage> backingDrawable_;
    DyRect backingRect_ = DyRectNull();
    std::string gravity_;
    bool gravitySet_ = false;
    double contentsScale_ = 1;
    int needsDisplayOnBoundsChange_ = -1;
    std::string name_;
    std::vector<Ref<LyLayer>> sublayers_;
    LyLayer* superlayer_ = nullptr;
    int displayingRenderers_ = 0;
    LyLayerDelegate* delegate_ = nullptr;
    bool needsDisplay_ = false;
    bool needsLayout_ = false;
    std::map<std::string, KsValue> custom_;
    std::map<std::string, Ref<KsObject>> actions_;
    std::vector<AnimationEntry> animations_;
    double beginTime_ = 0, speed_ = 1, timeOffset_ = 0;
    // Set in presentation copies.
    LyLayer* model_ = nullptr;
    Ref<LyLayer> modelRef_;
};
