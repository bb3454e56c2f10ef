/*
 * Builds the objects a kernel script works with (vectors, images, shapes, transforms,
 * accumulators, kernels and filters) and carries their values to and from the Fm layer. A script
 * object is a class from a definition function here plus a native record; getProperty answers a
 * name with a value or with a function bound to that record's data. Calls to kernels and filters
 * share one path: convertToFm turns script values into KsValues, matchArguments checks them
 * against the parameter descriptions, and the resulting image is wrapped by makeImage. The patch
 * host and the current filter are found through the context's global object, so installGlobals has
 * to run on a context before its kernels, filters or Log can reach them. Bad input is reported
 * with raise, followed by an early return.
 */
#include "patches/programmable/VXKernelScriptObjects.h"

#include <cmath>
#include <cstdio>

#include "graph/GFLog.h"
#include "patches/programmable/VXImageKernel.h"
#include "patches/programmable/VXKernelScriptFilter.h"
#include "platform/Fm/FmFilter.h"
#include "platform/Fm/FmFormat.h"
#include "platform/Fm/FmSampler.h"
#include "platform/Ks/core/KsTextEscaping.h"

// The lock belongs to VXImageKernel and is only handed on here, so script work and kernel work
// exclude each other when both take it. It is recursive: a thread that already holds it can take
// it again without deadlocking.
std::recursive_mutex& VXKernelScriptMutex() { return VXImageKernel::kernelMutex(); }

namespace {

using Objects = VXKernelScriptObjects;

// Weak, so a script context does not keep its host alive. Readers go through hostOf, which locks
// the pointer and can give null.
struct HostRef {
    std::weak_ptr<const VXKernelScriptHost> host;
};

// The one record here whose contents a script can replace in place, by assigning transformStruct.
// The constructor and the methods copy the value into a new record, so two script transforms do
// not share changes.
struct TransformRecord {
    DyAffineTransform t;
};

struct ShapeRecord {
    Ref<FmFilterShape> shape;
};

// The picture sits under the key "image" and can be absent, so each reader checks both the lookup
// and the object type. An "options" dictionary may sit beside it; applyKernel passes that on to
// the sampler.
struct ImageRecord {
    KsDictionary dictionary;
};

struct AccumulatorRecord {
    Ref<FmImageAccumulator> accumulator;
};

struct FilterRecord {
    Ref<FmFilter> filter;
};

// ---- small helpers ----

std::string format(const char* pattern, const std::string& name) {
    // Replaces each "%@" with the name and copies everything else as it is, including a lone '%'.
    // Looking at p[1] is fine on the last character, since it is then the terminating zero. For
    // example, "%@: no such filter" with "blur" gives "blur: no such filter".
    std::string out;
    for (const char* p = pattern; *p != '\0'; ++p) {
        if (p[0] == '%' && p[1] == '@') {
            out += name;
            ++p;
        } else {
            out += *p;
        }
    }
    return out;
}

// The pattern must hold exactly one %lld and no other conversion, because it goes straight to
// snprintf with a single long long. Text beyond 255 characters is cut.
std::string formatInt(const char* pattern, long long i) {
    char buf[256];
    std::snprintf(buf, sizeof buf, pattern, i);
    return buf;
}

// Gives null both for a value that is no object and for an object without a native vector, such as
// the one the Vec constructor returns after a bad call. Callers therefore need just one null test.
std::shared_ptr<VXScriptVector> vecOf(const EsValue& value) {
    return value.objectValue() ? value.objectValue().native<VXScriptVector>(Objects::vecClass()) : nullptr;
}

// The class is what identifies the record, so T must be the type stored under cls. That matters
// most for holderClass, which carries HostRef, FilterHolder and FilterRecord alike: the property
// being read decides which of them to ask for.
template <typename T>
std::shared_ptr<T> nativeOf(const EsValue& value, const EsClass& cls) {
    return value.objectValue() ? value.objectValue().native<T>(cls) : nullptr;
}

// A Vec of four components as a rectangle (x, y, width, height); none for any other value.
std::optional<DyRect> rectOf(const EsValue& value) {
    auto vec = vecOf(value);
    // The component count decides, not the names used in the script: Vec(0, 0, 640, 480) is a
    // rectangle, while a Vec of two or three numbers is refused.
    if (!vec || vec->count != 4) {
        return std::nullopt;
    }
    return DyRect{{vec->v[0], vec->v[1]}, {vec->v[2], vec->v[3]}};
}

// Position, colour, size and index names share the same four slots, so for Vec(10, 20, 300, 200)
// "width", "z", "b" and "2" all read 300. An unknown name gives -1. The caller must still compare
// the index with the vector's count, since a name such as "w" maps to 3 even for a vector of two.
int componentIndex(const std::string& name) {
    static const struct {
        const char* name;
        int index;
    } names[] = {{"x", 0}, {"r", 0},     {"0", 0}, {"y", 1}, {"g", 1}, {"1", 1},      {"z", 2},
                 {"b", 2}, {"width", 2}, {"2", 2}, {"w", 3}, {"a", 3}, {"height", 3}, {"3", 3}};
    for (const auto& n : names) {
        if (name == n.name) {
            return n.index;
        }
    }
    return -1;
}

// The order matters. With t1 scaling by 2 and t2 moving by (10, 0), the point (1, 0) becomes (2,
// 0) and then (12, 0); the other way round it would become (11, 0) and then (22, 0).
DyAffineTransform concat(const DyAffineTransform& t1, const DyAffineTransform& t2) {
    // t1 then t2 (points are row vectors: p' = p × t1 × t2).
    return DyAffineTransform{t1.a * t2.a + t1.b * t2.c,           t1.a * t2.b + t1.b * t2.d,
                             t1.c * t2.a + t1.d * t2.c,           t1.c * t2.b + t1.d * t2.d,
                             t1.tx * t2.a + t1.ty * t2.c + t2.tx, t1.tx * t2.b + t1.ty * t2.d + t2.ty};
}

DyAffineTransform scaleOf(double sx, double sy) { return DyAffineTransform{sx, 0, 0, sy, 0, 0}; }
DyAffineTransform translationOf(double x, double y) { return DyAffineTransform{1, 0, 0, 1, x, y}; }
// With row vectors, a positive angle turns the x axis towards the y axis: for 90 degrees c is 0
// and s is 1, so (1, 0) maps to (0, 1).
DyAffineTransform rotationOf(double radians) {
    double c = std::cos(radians), s = std::sin(radians);
    return DyAffineTransform{c, s, -s, c, 0, 0};
}

// Gives no value when the determinant is zero, infinite or NaN, so no division by such a number
// takes place. Example: a = 2, d = 4, tx = 6, ty = 8 has determinant 8 and inverts to a = 0.5, d =
// 0.25, tx = -3, ty = -2. The point (1, 1) goes to (8, 12) and back to (1, 1).
std::optional<DyAffineTransform> invert(const DyAffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    if (det == 0 || !std::isfinite(det)) {
        return std::nullopt;
    }
    return DyAffineTransform{
        t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det, (t.b * t.tx - t.a * t.ty) / det};
}

// A function bound to native data, answered by a property read.
template <typename Body>
EsValue method(EsCall& call, const std::string& name, Body body) {
    // A new function is made on each property read. The body must capture what it needs by value,
    // since it runs later, after the getter has returned, and the script may keep the function and
    // call it much later.
    return call.context.makeFunction(name, body).value();
}

// ---- Vec ----

EsClassDefinition vecDefinition() {
    EsClassDefinition d;
    d.name = "vec";
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto vec = object.native<VXScriptVector>(Objects::vecClass());
        if (!vec) {
            return EsValue();
        }
        int i = componentIndex(name);
        // The index is checked against this vector's own count, so "z" on a Vec of two raises an
        // error instead of reading an unused slot.
        if (i >= 0 && i < vec->count) {
            return EsValue::number(vec->v[i]);
        }
        call.raise(format("Can not get %@: no such property for vector", name));
        return EsValue::null();
    };
    d.setProperty = [](EsCall& call, const EsObject& object, const std::string& name, const EsValue& value) {
        auto vec = object.native<VXScriptVector>(Objects::vecClass());
        if (!value.isNumber() || !vec) {
            call.raise("Accepts only numbers");
            return true;
        }
        int i = componentIndex(name);
        if (i >= 0 && i < vec->count) {
            // Writes into the shared native vector, so the change shows through each script
            // variable that refers to the same object. A Vec made with Vec(other) has its own copy
            // and is not affected.
            vec->v[i] = value.numberValue();
        } else {
            call.raise(format("Can not set %@: no such property for vector", name));
        }
        return true;
    };
    // Lists all the names whatever the count of the vector, so a script that enumerates a shorter
    // Vec meets names whose read raises an error.
    d.propertyNames = [](const EsObject&) {
        return std::vector<std::string>{"x", "y", "z", "w", "r", "g", "b", "a", "0", "1", "2", "3", "width", "height"};
    };
    d.construct = [](EsCall& call) -> EsValue {
        // A failed construction still hands back an object of the Vec class, with no native vector
        // behind it. The other Vec code has to allow for that: vecOf gives null for it, and
        // logText prints "nil Vector".
        auto none = [&]() { return call.context.makeObject(Objects::vecClass(), nullptr).value(); };
        size_t n = call.count();
        if (n == 0 || n > 4) {
            call.raise("Incorrect number of arguments for vector");
            return none();
        }
        // A single argument means copying, so Vec(5) is refused; a number is accepted as a
        // component only when two to four are given.
        if (n == 1) {
            auto other = vecOf(call.argument(0));
            if (!other) {
                call.raise("Incorrect argument: not a vector");
                return none();
            }
            return call.context.makeObject(Objects::vecClass(), std::make_shared<VXScriptVector>(*other)).value();
        }
        auto vec = std::make_shared<VXScriptVector>();
        for (size_t i = 0; i < n; ++i) {
            if (!call.argument(i).isNumber()) {
                call.raise("Incorrect arguments for vector");
                return none();
            }
            vec->v[i] = call.argument(i).numberValue();
        }
        // Set last, once each argument has proved to be a number. The count decides which
        // component names exist and whether the Vec can stand for a rectangle.
        vec->count = static_cast<int32_t>(n);
        return call.context.makeObject(Objects::vecClass(), vec).value();
    };
    return d;
}

// ---- Image ----

EsClassDefinition imageDefinition() {
    EsClassDefinition d;
    d.name = "image";
    // Images stand for textures and buffers held outside the heap.
    d.initialize = [](EsCall& call, const EsObject&) { call.context.group().reportExtraMemoryCost(1228800); };
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto record = object.native<ImageRecord>(Objects::imageClass());
        if (!record) {
            call.raise("Image not initialized");
            return EsValue();
        }
        // The pointer found here belongs to the record's dictionary, which the local record keeps
        // alive for the rest of the call. An image without a picture is not an error: it answers
        // with a default rectangle as its extent and a shape made from one as its definition.
        const KsValue* v = record->dictionary.find("image");
        FmImage* image = v != nullptr ? v->getIfObject<FmImage>() : nullptr;
        if (name == "extent") {
            DyRect e = image != nullptr ? image->extent() : DyRect{};
            return Objects::makeVec(call.context, {e.origin.x, e.origin.y, e.size.width, e.size.height});
        }
        if (name == "definition") {
            Ref<FmFilterShape> shape = image != nullptr ? image->definition() : FmFilterShape::makeWithRect(DyRect{});
            return Objects::makeShape(call.context, shape);
        }
        call.raise("No such property for image");
        return EsValue();
    };
    return d;
}

// ---- Shape ----

EsClassDefinition shapeDefinition() {
    EsClassDefinition d;
    d.name = "shape";
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto record = object.native<ShapeRecord>(Objects::shapeClass());
        // Copied out of the record because the functions below capture it by value: they hold
        // their own reference and still work if the Shape object itself has been collected. A null
        // shape is caught when the function is called, not when the property is read.
        Ref<FmFilterShape> shape = record ? record->shape : nullptr;
        auto otherShape = [](const EsValue& v) -> Ref<FmFilterShape> {
            auto r = nativeOf<ShapeRecord>(v, Objects::shapeClass());
            return r ? r->shape : nullptr;
        };
        if (name == "intersect" || name == "union") {
            return method(call, name, [shape, name, otherShape](EsCall& c) -> EsValue {
                Ref<FmFilterShape> other = c.count() == 1 ? otherShape(c.argument(0)) : nullptr;
                if (!other || !shape) {
                    c.raise(format("Bad argument for \"%@\": requires one Shape", name));
                    return EsValue();
                }
                return Objects::makeShape(
                    c.context, name == "union" ? shape->unionWith(other.get()) : shape->intersectWith(other.get()));
            });
        }
        if (name == "inset" || name == "translate" || name == "scale") {
            return method(call, name, [shape, name](EsCall& c) -> EsValue {
                if (c.count() != 2 || !c.argument(0).isNumber() || !c.argument(1).isNumber() || !shape) {
                    c.raise(format("Bad arguments for \"%@\": requires 2 numbers", name));
                    return EsValue();
                }
                double x = c.argument(0).numberValue(), y = c.argument(1).numberValue();
                if (name == "inset") {
                    // Inset (the layer's call grows for positive values) by whole units.
                    auto whole = [](double v) {
                        // Drops the fraction and limits the value before the cast, because
                        // converting an out-of-range or non-finite double to int is undefined. So
                        // 2.9 becomes 2, -2.9 becomes -2, and infinity or NaN becomes 0. The minus
                        // signs in the call below then turn inset(2, 2) into insetByX(-2, -2),
                        // which shrinks the shape.
                        return std::isfinite(v) ? static_cast<int>(std::clamp(std::trunc(v), -1e9, 1e9)) : 0;
                    };
                    return Objects::makeShape(c.context, shape->insetByX(-whole(x), -whole(y)));
                }
                // Both matrices work about the coordinate origin, not the shape's centre. Scaling
                // by 2 therefore also moves a shape: a corner at (10, 10) ends up at (20, 20).
                return Objects::makeShape(c.context,
                                          shape->transformBy(name == "scale" ? scaleOf(x, y) : translationOf(x, y)));
            });
        }
        if (name == "rotate") {
            return method(call, name, [shape](EsCall& c) -> EsValue {
                // Only the first argument is used and further ones are ignored, unlike inset,
                // translate and scale, which insist on the exact count. The angle is in radians,
                // as it goes straight to cos and sin.
                if (c.count() < 1 || !c.argument(0).isNumber() || !shape) {
                    c.raise("Bad arguments for rotate: requires 1 number (angle)");
                    return EsValue();
                }
                return Objects::makeShape(c.context, shape->transformBy(rotationOf(c.argument(0).numberValue())));
            });
        }
        call.raise(format("%@: no such property for Shape", name));
        return EsValue();
    };
    d.construct = [](EsCall& call) -> EsValue {
        if (call.count() == 1) {
            auto other = nativeOf<ShapeRecord>(call.argument(0), Objects::shapeClass());
            if (!other || !other->shape) {
                call.raise("Incorrect argument: not a shape");
                return EsValue();
            }
            // The new script object refers to the same FmFilterShape as the argument; only the
            // wrapper around it is new.
            return Objects::makeShape(call.context, other->shape);
        }
        if (call.count() == 4) {
            for (size_t i = 0; i < 4; ++i) {
                if (!call.argument(i).isNumber()) {
                    call.raise("Incorrect arguments: Shape only accepts numbers");
                    return EsValue();
                }
            }
            // The four numbers are x, y, width and height, the same order that rectOf uses for a
            // Vec.
            DyRect r{{call.argument(0).numberValue(), call.argument(1).numberValue()},
                     {call.argument(2).numberValue(), call.argument(3).numberValue()}};
            return Objects::makeShape(call.context, FmFilterShape::makeWithRect(r));
        }
        call.raise("Shape requires 4 arguments or one shape");
        return EsValue();
    };
    return d;
}

// ---- AffineTransform ----

EsClassDefinition transformDefinition() {
    EsClassDefinition d;
    d.name = "affineTransform";
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto record = object.native<TransformRecord>(Objects::affineTransformClass());
        // A copy taken at the moment the property is read. A method that the script has stored
        // keeps working on these values even if transformStruct is assigned afterwards; reading
        // the method again picks up the new ones.
        std::optional<DyAffineTransform> t;
        if (record) {
            t = record->t;
        }
        auto transformOf = [](const EsValue& v) -> std::optional<DyAffineTransform> {
            auto r = nativeOf<TransformRecord>(v, Objects::affineTransformClass());
            if (!r) {
                return std::nullopt;
            }
            return r->t;
        };
        auto answer = [](EsCall& c, const DyAffineTransform& result) {
            return Objects::makeTransform(c.context, result);
        };
        // scale, translate and the two rotations leave the receiver alone and return a new
        // transform. They put the new step in front, as concat's first operand, so it acts on a
        // point before the existing transform does. On a transform that moves by (10, 0), scale(2)
        // sends (1, 0) to (12, 0).
        if (name == "scale") {
            return method(call, name, [t, answer](EsCall& c) -> EsValue {
                bool ok = t && (c.count() == 1 || c.count() == 2);
                for (size_t i = 0; ok && i < c.count(); ++i) {
                    ok = c.argument(i).isNumber();
                }
                if (!ok) {
                    c.raise("Bad argument for \"scale\": requires one or two numbers");
                    return EsValue();
                }
                double sx = c.argument(0).numberValue();
                // With one number the scale is uniform: scale(3) is the same as scale(3, 3).
                double sy = c.count() == 2 ? c.argument(1).numberValue() : sx;
                return answer(c, concat(scaleOf(sx, sy), *t));
            });
        }
        if (name == "translate") {
            return method(call, name, [t, answer](EsCall& c) -> EsValue {
                if (!t || c.count() != 2 || !c.argument(0).isNumber() || !c.argument(1).isNumber()) {
                    c.raise("Bad argument for \"translate\": requires 2 numbers");
                    return EsValue();
                }
                return answer(c, concat(translationOf(c.argument(0).numberValue(), c.argument(1).numberValue()), *t));
            });
        }
        if (name == "rotateByDegrees" || name == "rotateByRadians") {
            bool degrees = name == "rotateByDegrees";
            return method(call, name, [t, answer, degrees](EsCall& c) -> EsValue {
                if (!t || c.count() != 1 || !c.argument(0).isNumber()) {
                    c.raise("Bad argument for \"rotate\": requires one number");
                    return EsValue();
                }
                double angle = c.argument(0).numberValue();
                // The conversion happens before rotationOf, which takes radians: 180 becomes pi.
                // The flag is captured because one body serves both property names.
                if (degrees) {
                    angle *= M_PI / 180.0;
                }
                return answer(c, concat(rotationOf(angle), *t));
            });
        }
        if (name == "appendTransform" || name == "prependTransform") {
            bool append = name == "appendTransform";
            return method(call, name, [t, answer, append, transformOf](EsCall& c) -> EsValue {
                std::optional<DyAffineTransform> other = c.count() == 1 ? transformOf(c.argument(0)) : std::nullopt;
                if (!t || !other) {
                    c.raise("Bad argument for \"appendTransform and prependTransform\": requires one Transform");
                    return EsValue();
                }
                // Append runs this transform first and the argument second; prepend runs the
                // argument first. Swapping the operands would exchange the two methods.
                return answer(c, append ? concat(*t, *other) : concat(*other, *t));
            });
        }
        if (name == "invert") {
            return method(call, name, [t, answer](EsCall& c) -> EsValue {
                if (!t || c.count() != 0) {
                    c.raise("\"invert\": can not take any argument");
                    return EsValue();
                }
                // A singular transform has no inverse: it stays as it is.
                return answer(c, invert(*t).value_or(*t));
            });
        }
        // A size has no position, so it skips the translation. With a transform that only moves by
        // (10, 20), the Vec (1, 2) becomes (11, 22) as a point and stays (1, 2) as a size.
        // Components beyond the second are ignored and the result has two.
        if (name == "transformPoint" || name == "transformSize") {
            bool point = name == "transformPoint";
            return method(call, name, [t, point](EsCall& c) -> EsValue {
                auto vec = c.count() == 1 ? vecOf(c.argument(0)) : nullptr;
                if (!t || !vec || vec->count < 2) {
                    c.raise("Bad argument for \"transform\": requires one vector of size bigger or equal to 2");
                    return EsValue();
                }
                double x = vec->v[0], y = vec->v[1];
                double tx = t->a * x + t->c * y + (point ? t->tx : 0);
                double ty = t->b * x + t->d * y + (point ? t->ty : 0);
                return Objects::makeVec(c.context, {tx, ty});
            });
        }
        if (name == "transformStruct") {
            DyAffineTransform m = t.value_or(DyAffineTransform{0, 0, 0, 0, 0, 0});
            // A new plain object holding copies of the six numbers. Changing a field of it does
            // not touch the transform; the script has to assign the whole object back to
            // transformStruct.
            EsObject s = call.context.makeObject();
            s.set("m11", EsValue::number(m.a));
            s.set("m12", EsValue::number(m.b));
            s.set("m21", EsValue::number(m.c));
            s.set("m22", EsValue::number(m.d));
            s.set("tX", EsValue::number(m.tx));
            s.set("tY", EsValue::number(m.ty));
            return s.value();
        }
        call.raise(format("%@: no such property for Affine Transform", name));
        return EsValue();
    };
    d.setProperty = [](EsCall& call, const EsObject& object, const std::string& name, const EsValue& value) {
        auto record = object.native<TransformRecord>(Objects::affineTransformClass());
        if (name != "transformStruct") {
            call.raise(format("Can not set %@: no such property for Affine Transform", name));
            return true;
        }
        EsObject s = value.objectValue();
        if (!s || !record) {
            call.raise("Can't set \"transformStruct\" property: requires an object");
            return true;
        }
        // A field that is missing or not a number counts as 0, not as its identity value.
        // Assigning {m11: 2} therefore sets m22 to 0 as well and leaves a singular transform,
        // which "invert" returns unchanged.
        auto read = [&](const char* key) {
            EsValue v = s.get(key);
            return v.isNumber() ? v.numberValue() : 0.0;
        };
        record->t = DyAffineTransform{read("m11"), read("m12"), read("m21"), read("m22"), read("tX"), read("tY")};
        return true;
    };
    d.construct = [](EsCall& call) -> EsValue {
        if (call.count() == 0) {
            return Objects::makeTransform(call.context, DyAffineTransform{});
        }
        auto other =
            call.count() == 1 ? nativeOf<TransformRecord>(call.argument(0), Objects::affineTransformClass()) : nullptr;
        if (!other) {
            call.raise(
                "Incorrect arguments for Affine Transform constructor: takes 0 arguments or one Affine Transform");
            return EsValue();
        }
        return Objects::makeTransform(call.context, other->t);
    };
    return d;
}

// ---- ImageAccumulator ----

const char* accumulatorFormatName(int32_t format) {
    switch (format) {
        case kFmFormatARGB8: return "ARGB8";
        case kFmFormatRGBA16: return "RGBA16";
        case kFmFormatRGBAf: return "RGBAf";
        default: return nullptr;
    }
}

EsClassDefinition accumulatorDefinition() {
    EsClassDefinition d;
    d.name = "accumulator";
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto record = object.native<AccumulatorRecord>(Objects::accumulatorClass());
        // Captured by setImage, so a stored function keeps the accumulator alive. Without an
        // accumulator, setImage still checks its arguments but then does nothing, "image" gives
        // the empty image and "extent" a default rectangle.
        Ref<FmImageAccumulator> acc = record ? record->accumulator : nullptr;
        if (name == "setImage") {
            return method(call, name, [acc](EsCall& c) -> EsValue {
                if (c.count() != 1 && c.count() != 2) {
                    c.raise("Incorrect number of arguments");
                    return EsValue();
                }
                auto image = nativeOf<ImageRecord>(c.argument(0), Objects::imageClass());
                if (!image) {
                    c.raise("Argument 1 incorrect");
                    return EsValue();
                }
                const KsValue* v = image->dictionary.find("image");
                FmImage* fm = v != nullptr ? v->getIfObject<FmImage>() : nullptr;
                // With a second argument the rectangle goes to the accumulator along with the
                // image. It must be a Vec of four; the check comes before the accumulator is
                // touched, so a bad call leaves its contents as they were.
                if (c.count() == 2) {
                    std::optional<DyRect> rect = rectOf(c.argument(1));
                    if (!rect) {
                        c.raise("Argument 2 incorrect");
                        return EsValue();
                    }
                    if (acc) {
                        acc->setImage(fm, *rect);
                    }
                } else if (acc) {
                    acc->setImage(fm);
                }
                return EsValue();
            });
        }
        if (name == "image") {
            Ref<FmImage> image = acc ? acc->image() : FmImage::emptyImage();
            return Objects::makeImage(call.context, KsDictionary{{"image", image}});
        }
        if (name == "extent") {
            DyRect e = acc ? acc->extent() : DyRect{};
            return Objects::makeVec(call.context, {e.origin.x, e.origin.y, e.size.width, e.size.height});
        }
        if (name == "format" && acc && accumulatorFormatName(acc->format()) != nullptr) {
            return EsValue::string(accumulatorFormatName(acc->format()));
        }
        call.raise(format("%@: Bad property for ImageAccumulator", name));
        return EsValue();
    };
    d.construct = [](EsCall& call) -> EsValue {
        if (call.count() != 2) {
            call.raise("Incorrect number of arguments");
            return EsValue();
        }
        std::optional<DyRect> extent = rectOf(call.argument(0));
        if (!extent) {
            call.raise("Argument 1 is incorrect, it should be a Vec");
            return EsValue();
        }
        const EsValue& f = call.argument(1);
        // -1 means that no name matched, which covers a second argument that is no string as well
        // as an unknown name. The comparison is exact, so "argb8" is refused.
        int32_t format = -1;
        if (f.isString()) {
            // Each candidate listed here needs a name in accumulatorFormatName: comparing a
            // std::string with the null it returns for other formats is undefined.
            for (int32_t candidate : {kFmFormatARGB8, kFmFormatRGBA16, kFmFormatRGBAf}) {
                if (f.stringValue() == accumulatorFormatName(candidate)) {
                    format = candidate;
                }
            }
        }
        if (format < 0) {
            call.raise("Argument 2 is incorrect, it should be \"ARGB8\", \"RGBA16\" or \"RGBAf\"");
            return EsValue();
        }
        Ref<FmImageAccumulator> acc = FmImageAccumulator::make(*extent, format);
        if (!acc) {
            call.raise("Argument 1 is incorrect, it should be a Vec");
            return EsValue();
        }
        return Objects::makeAccumulator(call.context, acc);
    };
    return d;
}

// ---- kernels ----

// The script context's filter object. The holder refers to it weakly: the patch owns the filter,
// and the filter keeps the context group alive, which must not keep itself alive through it.
struct FilterHolder {
    std::weak_ptr<VXFilter> filter;
};

// Null if the global holder is missing or the patch has already let go of its filter. The result
// is a strong reference, so the filter stays alive while the caller uses it.
std::shared_ptr<VXFilter> filterOf(EsContext& context) {
    auto holder = nativeOf<FilterHolder>(context.globalObject().get("fmFilter"), Objects::holderClass());
    return holder ? holder->filter.lock() : nullptr;
}

EsValue applyKernel(EsCall& call, const Ref<FmKernel>& kernel, const EsObject& kernelObject) {
    const std::vector<FmKernelParameter>& parameters = kernel->parameters();
    // Two arguments come before the kernel's own: the domain of definition and the value handed to
    // the ROI function. A kernel with three parameters thus takes five arguments. From here on,
    // the index i in the call stands for parameter i - 2.
    if (call.count() != parameters.size() + 2) {
        call.raise("Incorrect number of arguments for kernel");
        return EsValue();
    }
    FmKernelApplyOptions options;
    const EsValue& domain = call.argument(0);
    // Null leaves options.definition unset, which stands for an infinite domain. Otherwise a Shape
    // is used as it is and a Vec of four becomes a rectangular shape; anything else is refused.
    if (!domain.isNull()) {
        auto shape = nativeOf<ShapeRecord>(domain, Objects::shapeClass());
        std::optional<DyRect> rect = rectOf(domain);
        if (shape && shape->shape) {
            options.definition = shape->shape;
        } else if (rect) {
            options.definition = FmFilterShape::makeWithRect(*rect);
        } else {
            call.raise(formatInt("Argument %lld should be a rectangle, a shape, or null (infinite DOD)", 1));
            return EsValue();
        }
    }
    std::shared_ptr<VXFilter> filter = filterOf(call.context);
    // Read from the kernel object at call time, so a handler assigned after the script fetched
    // "apply" still counts.
    EsValue roiFunction = kernelObject.hidden("ROIFunction");
    const EsValue& roiInfo = call.argument(1);
    if (!roiFunction.isUndefined() && filter) {
        EsValue editing = call.context.globalObject().get("editingPass");
        // While the global editingPass is true, the handler is tried once with index 0 and a
        // default rectangle, purely for its errors. An exception in it then surfaces from this
        // apply call and ends it before any rendering is asked for.
        if (editing.booleanValue()) {
            std::string raised;
            filter->callROIFunction(roiFunction, 0, DyRect{}, roiInfo, &raised);
            if (!raised.empty()) {
                call.raise(raised);
                return EsValue();
            }
        }
        // Must happen before filter->applyKernel below. The info is filed under the kernel's name,
        // and the same name travels in options.userInfo. Without a handler, or without a live
        // filter, the second argument is not used.
        filter->setROIInfo(kernel->name(), roiInfo);
        options.userInfo = KsValue(kernel->name());
    }
    std::vector<KsValue> arguments;
    for (size_t i = 2; i < call.count(); ++i) {
        KsValue converted = Objects::convertToFm(call.argument(i));
        // Catches values that convertToFm cannot turn into anything, such as strings or shapes.
        // The number in the message counts from the script's side, so the first kernel parameter,
        // at i = 2, is reported as argument 3.
        if (converted.isNull()) {
            call.raise(formatInt("Argument %lld cannot be null", static_cast<long long>(i + 1)));
            return EsValue();
        }
        if (const KsDictionary* image = converted.getIfDictionary()) {
            const KsValue* v = image->find("image");
            FmImage* fm = v != nullptr ? v->getIfObject<FmImage>() : nullptr;
            Ref<FmSampler> sampler = FmSampler::makeWithOptions(fm, image->findDict("options"));
            // A sampler that could not be made becomes a null value and is still added, which
            // keeps arguments and parameters in step. matchArguments then rejects it where a
            // sampler is expected.
            converted = sampler ? KsValue(sampler) : KsValue();
        }
        arguments.push_back(converted);
    }
    std::vector<KsDictionary> descriptions;
    for (const FmKernelParameter& p : parameters) {
        descriptions.push_back(p.dictionary());
    }
    if (auto mismatch = Objects::matchArguments(arguments, descriptions)) {
        call.raise(*mismatch);
        return EsValue();
    }
    // Colours go to the kernel as colours.
    for (size_t i = 0; i < parameters.size(); ++i) {
        // Has to follow matchArguments, which expects a colour to arrive as an FmVector of four;
        // converting earlier would make each colour fail that check. X, Y, Z and W are passed on
        // in the order the script gave them.
        if (parameters[i].className == "FmColor") {
            if (auto* v = arguments[i].getIfObject<FmVector>()) {
                arguments[i] = KsValue(FmColor::make(v->X(), v->Y(), v->Z(), v->W()));
            }
        }
    }
    std::string error;
    // A filter that no longer exists ends up as the same script error as a kernel that produced no
    // image.
    Ref<FmImage> result = filter ? filter->applyKernel(*kernel, arguments, options, &error) : nullptr;
    if (!result) {
        call.raise("Incorrect arguments for kernel");
        return EsValue();
    }
    return Objects::makeImage(call.context, KsDictionary{{"image", result}});
}

EsClassDefinition kernelDefinition() {
    EsClassDefinition d;
    d.name = "kernel";
    d.getProperty = [](EsCall& call, const EsObject& object, const std::string& name) -> std::optional<EsValue> {
        auto record = object.native<VXScriptKernel>(Objects::kernelClass());
        if (name == "apply" && record && record->kernel) {
            Ref<FmKernel> kernel = record->kernel;
            // The function needs the kernel object as well as the kernel, because applyKernel
            // looks up the ROI function in that object's hidden slot.
            EsObject self = object;
            return method(call, name, [kernel, self](EsCall& c) { return applyKernel(c, kernel, self); });
        }
        call.raise(format("%@: no such function", name));
        return EsValue();
    };
    d.setProperty = [](EsCall& call, const EsObject& object, const std::string& name, const EsValue& value) {
        auto record = object.native<VXScriptKernel>(Objects::kernelClass());
        if (name != "ROIHandler") {
            call.raise(format("%@: no such settable property", name));
            return true;
        }
        if (!value.objectValue() || !value.objectValue().isFunction() || !record || !record->kernel) {
            call.raise("ROIHandler must be a function");
            return true;
        }
        // Kept in a slot the collector traces: the function may close over this very object.
        object.setHidden("ROIFunction", value);
        if (std::shared_ptr<VXFilter> filter = filterOf(call.context)) {
            // The handler is registered under the kernel's name, the key that applyKernel uses for
            // the ROI info. If the filter is already gone, only the hidden slot is filled.
            filter->setROIFunction(record->kernel->name(), value);
            filter->installROICallback(*record->kernel);
        }
        return true;
    };
    return d;
}

// ---- Filter ----

EsValue applyFilter(EsCall& call) {
    // The filter travels on the function object itself, in the property that filterDefinition puts
    // there. One native function can therefore serve all filter names.
    EsValue holder = call.callee.get("filter");
    auto record = nativeOf<FilterRecord>(holder, Objects::holderClass());
    if (!record || !record->filter) {
        call.raise("Can not find filter");
        return EsValue();
    }
    FmFilter& filter = *record->filter;
    std::vector<std::string> keys = filter.inputKeys();
    // The FmFilter lives as long as the script function, so repeated calls reuse it. Resetting
    // here, and clearing the inputs at the end, keeps values of one call from reaching the next.
    filter.setDefaults();
    if (call.count() != keys.size()) {
        call.raise("Incorrect number of arguments for filter");
        return EsValue();
    }
    std::vector<KsValue> arguments;
    for (size_t i = 0; i < call.count(); ++i) {
        KsValue converted = Objects::convertToFm(call.argument(i));
        if (converted.isNull()) {
            call.raise(formatInt("Argument %lld null or invalid", static_cast<long long>(i + 1)));
            return EsValue();
        }
        // A filter input takes the FmImage itself, where a kernel takes a sampler, so only the
        // "image" entry is used and any options are left out. If the entry is missing, the value
        // becomes null and fails the image check in matchArguments.
        if (const KsDictionary* image = converted.getIfDictionary()) {
            const KsValue* v = image->find("image");
            converted = v != nullptr ? *v : KsValue();
        }
        arguments.push_back(converted);
    }
    std::vector<KsDictionary> descriptions;
    for (const std::string& key : keys) {
        const KsDictionary* a = filter.attributes().findDict(key);
        // An input without attributes gets an empty dictionary so that descriptions stay parallel
        // to keys. matchArguments finds no class in it and reports an unknown parameter class.
        descriptions.push_back(a != nullptr ? *a : KsDictionary());
    }
    if (auto mismatch = Objects::matchArguments(arguments, descriptions)) {
        call.raise(*mismatch);
        return EsValue();
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        // Works on a copy, and only after the arguments have been checked, since matchArguments
        // wants colours as plain vectors of four. The order of inputKeys is the order of the
        // script's arguments.
        KsValue value = arguments[i];
        const std::string* cls = descriptions[i].findString(kFmAttributeClass);
        if (cls != nullptr && *cls == "FmColor") {
            if (auto* v = value.getIfObject<FmVector>()) {
                value = KsValue(FmColor::make(v->X(), v->Y(), v->Z(), v->W()));
            }
        }
        filter.setValue(value, keys[i]);
    }
    // The output has to be fetched before the inputs are cleared. The clearing drops the filter's
    // hold on the images of this call and runs whether or not there was a result.
    Ref<FmImage> result = filter.outputImage();
    for (const std::string& key : keys) {
        filter.setValue(KsValue(), key);
    }
    if (!result) {
        call.raise("Incorrect arguments for kernel");
        return EsValue();
    }
    return Objects::makeImage(call.context, KsDictionary{{"image", result}});
}

EsClassDefinition filterDefinition() {
    EsClassDefinition d;
    d.name = "filter";
    d.getProperty = [](EsCall& call, const EsObject&, const std::string& n) -> std::optional<EsValue> {
        Ref<FmFilter> filter;
        // The name is tried as written first, then with a capital first letter and the prefix
        // "Fm": Filter.gaussianBlur looks for "gaussianBlur" and then "FmGaussianBlur". Names
        // shorter than two characters are not looked up and end in the error below.
        if (n.size() >= 2) {
            filter = FmFilter::filterWithName(n);
            if (!filter) {
                std::string upper = n;
                upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
                filter = FmFilter::filterWithName("Fm" + upper);
            }
        }
        // In safe mode the script reaches only filters marked safe.
        auto host = Objects::hostOf(call.context);
        if (filter && host && host->scriptInSafeMode() && !filter->isSafe()) {
            // Treated just like an unknown name, so the script sees the same "no such filter"
            // message in both cases.
            filter = nullptr;
        }
        if (!filter) {
            call.raise(format("%@: no such filter", n));
            return EsValue();
        }
        EsObject function = call.context.makeFunction(n, applyFilter);
        auto record = std::make_shared<FilterRecord>();
        record->filter = filter;
        // Read-only and not deletable because applyFilter trusts this property to hold a
        // FilterRecord; it is also left out when the script enumerates the function.
        function.defineProperty("filter", Objects::makeHolder(call.context, record),
                                kEsPropertyReadOnly | kEsPropertyDontEnum | kEsPropertyDontDelete);
        return function.value();
    };
    return d;
}

// A class without properties or a constructor: its objects only carry native data that a script
// can pass around but not look into.
EsClassDefinition holderDefinition() {
    EsClassDefinition d;
    d.name = "";
    return d;
}

EsValue logFunction(EsCall& call) {
    // A call with no argument or several is ignored silently; no error reaches the script.
    if (call.count() != 1) {
        return EsValue();
    }
    auto host = Objects::hostOf(call.context);
    if (host) {
        // The text may come straight from the script, so it is escaped for a log line before the
        // host gets it.
        host->scriptLog(KsEscapeText(Objects::logText(call.context, call.argument(0)), KsTextDialect::LogLine));
    }
    return EsValue();
}

}  // namespace

#define VX_SCRIPT_CLASS(accessor, definition)                  \
    const EsClass& VXKernelScriptObjects::accessor() {         \
        static const EsClass* cls = new EsClass(definition()); \
        return *cls;                                           \
    }
VX_SCRIPT_CLASS(vecClass, vecDefinition)
VX_SCRIPT_CLASS(imageClass, imageDefinition)
VX_SCRIPT_CLASS(shapeClass, shapeDefinition)
VX_SCRIPT_CLASS(affineTransformClass, transformDefinition)
VX_SCRIPT_CLASS(accumulatorClass, accumulatorDefinition)
VX_SCRIPT_CLASS(kernelClass, kernelDefinition)
VX_SCRIPT_CLASS(filterClass, filterDefinition)
VX_SCRIPT_CLASS(holderClass, holderDefinition)
#undef VX_SCRIPT_CLASS

EsValue VXKernelScriptObjects::makeVec(EsContext& context, const std::vector<double>& components) {
    auto vec = std::make_shared<VXScriptVector>();
    size_t n = std::min<size_t>(components.size(), 4);
    for (size_t i = 0; i < n; ++i) {
        vec->v[i] = components[i];
    }
    vec->count = static_cast<int32_t>(n);
    return context.makeObject(vecClass(), n > 0 ? vec : nullptr).value();
}

EsValue VXKernelScriptObjects::makeImage(EsContext& context, const KsDictionary& dictionary) {
    auto record = std::make_shared<ImageRecord>();
    record->dictionary = dictionary;
    return context.makeObject(imageClass(), record).value();
}

EsValue VXKernelScriptObjects::makeShape(EsContext& context, Ref<FmFilterShape> shape) {
    auto record = std::make_shared<ShapeRecord>();
    record->shape = std::move(shape);
    return context.makeObject(shapeClass(), record).value();
}

EsValue VXKernelScriptObjects::makeTransform(EsContext& context, const DyAffineTransform& transform) {
    auto record = std::make_shared<TransformRecord>();
    record->t = transform;
    return context.makeObject(affineTransformClass(), record).value();
}

EsValue VXKernelScriptObjects::makeAccumulator(EsContext& context, Ref<FmImageAccumulator> accumulator) {
    auto record = std::make_shared<AccumulatorRecord>();
    record->accumulator = std::move(accumulator);
    return context.makeObject(accumulatorClass(), record).value();
}

EsValue VXKernelScriptObjects::makeKernel(EsContext& context, Ref<FmKernel> kernel) {
    auto record = std::make_shared<VXScriptKernel>();
    record->kernel = std::move(kernel);
    return context.makeObject(kernelClass(), record).value();
}

// The type is erased here, so whoever reads the holder must ask for the record type that was put
// in.
EsValue VXKernelScriptObjects::makeHolder(EsContext& context, std::shared_ptr<void> native) {
    return context.makeObject(holderClass(), std::move(native)).value();
}

void VXKernelScriptObjects::installGlobals(EsContext& context, const std::shared_ptr<const VXKernelScriptHost>& host,
                                           const std::shared_ptr<VXFilter>& filter) {
    EsObject global = context.globalObject();
    // Fixed globals cannot be overwritten or deleted by the script. The hidden ones are also left
    // out of enumeration, because filterOf and hostOf depend on them but they are not meant as
    // script functions.
    const unsigned fixed = kEsPropertyReadOnly | kEsPropertyDontDelete;
    const unsigned hidden = fixed | kEsPropertyDontEnum;
    global.defineProperty("Vec", context.makeConstructor(vecClass()).value(), fixed);
    global.defineProperty("AffineTransform", context.makeConstructor(affineTransformClass()).value(), fixed);
    global.defineProperty("Shape", context.makeConstructor(shapeClass()).value(), fixed);
    global.defineProperty("ImageAccumulator", context.makeConstructor(accumulatorClass()).value(), fixed);
    // In safe mode the name Log is not defined at all, so a script that calls it fails. Without a
    // host, Log exists but has nowhere to write and does nothing.
    if (!host || !host->scriptInSafeMode()) {
        global.defineProperty("Log", context.makeFunction("Log", logFunction).value(), fixed);
    }
    auto filterHolder = std::make_shared<FilterHolder>();
    filterHolder->filter = filter;
    global.defineProperty("fmFilter", makeHolder(context, filterHolder), hidden);
    global.defineProperty("__patch", makePatchHolder(context, host), hidden);
    // One object with no native data: reading a property of it is what looks up a filter, so
    // Filter.someName yields a callable function.
    global.defineProperty("Filter", context.makeObject(filterClass(), nullptr).value(), fixed);
}

EsValue VXKernelScriptObjects::makePatchHolder(EsContext& context, std::weak_ptr<const VXKernelScriptHost> host) {
    auto ref = std::make_shared<HostRef>();
    ref->host = std::move(host);
    return makeHolder(context, ref);
}

// Null when the holder is missing or the host has been destroyed, so callers test the result
// before using it.
std::shared_ptr<const VXKernelScriptHost> VXKernelScriptObjects::hostOf(EsContext& context) {
    auto ref = nativeOf<HostRef>(context.globalObject().get("__patch"), holderClass());
    return ref ? ref->host.lock() : nullptr;
}

// A null result means the value cannot be passed on, and both callers turn it into a script error.
// Numbers stay numbers, images become their dictionary, and a transform becomes a vector of six.
// Other values, such as strings and shapes, are logged and give null.
KsValue VXKernelScriptObjects::convertToFm(const EsValue& value) {
    if (value.isNumber()) {
        return KsValue(value.numberValue());
    }
    EsObject object = value.objectValue();
    if (object) {
        const EsClass* cls = object.esClass();
        if (cls == &imageClass()) {
            auto record = object.native<ImageRecord>(imageClass());
            return record ? KsValue(record->dictionary) : KsValue();
        }
        if (cls == &vecClass()) {
            auto vec = object.native<VXScriptVector>(vecClass());
            if (!vec || vec->count < 1 || vec->count > 4) {
                return KsValue();
            }
            // A Vec of one component becomes a plain number, so it fits a number parameter; two to
            // four components become an FmVector.
            if (vec->count == 1) {
                return KsValue(vec->v[0]);
            }
            return KsValue(FmVector::make(std::vector<double>(vec->v, vec->v + vec->count)));
        }
        if (cls == &affineTransformClass()) {
            auto record = object.native<TransformRecord>(affineTransformClass());
            if (record) {
                const DyAffineTransform& t = record->t;
                // matchArguments recognises a transform by its six components, so all six must be
                // present, in the order a, b, c, d, tx, ty.
                return KsValue(FmVector::make({t.a, t.b, t.c, t.d, t.tx, t.ty}));
            }
            return KsValue();
        }
    }
    GFLog("Bad input for _convertToFm");
    return KsValue();
}

// Returns the message for the first argument that does not fit, or no value when all do. The
// number in the message counts parameters from 1. Arguments beyond the last parameter are not
// looked at, which is why both callers compare the counts first; a missing argument is treated as
// null.
std::optional<std::string> VXKernelScriptObjects::matchArguments(const std::vector<KsValue>& arguments,
                                                                 const std::vector<KsDictionary>& parameters) {
    for (size_t k = 0; k < parameters.size(); ++k) {
        long long i = static_cast<long long>(k + 1);
        const KsDictionary& p = parameters[k];
        const KsValue& a = k < arguments.size() ? arguments[k] : KsValue();
        const std::string* cls = p.findString(kFmAttributeClass);
        std::string c = cls != nullptr ? *cls : "";
        auto* vector = a.getIfObject<FmVector>();
        if (c == "FmVector") {
            int64_t size = p.findInt(kFmVectorSize).value_or(0);
            const KsValue* def = p.find(kFmAttributeDefault);
            auto* defaultVector = def != nullptr ? def->getIfObject<FmVector>() : nullptr;
            const std::string* type = p.findString(kFmAttributeType);
            std::string t = type != nullptr ? *type : "";
            bool fits = false;
            if (vector != nullptr) {
                auto n = static_cast<int64_t>(vector->count());
                // A vector fits if its length equals the declared size, the length of the default
                // value, or the length implied by the type. A rectangle parameter with no declared
                // size has size 0 here, yet still accepts a vector of four.
                fits = n == size || (defaultVector != nullptr && n == static_cast<int64_t>(defaultVector->count())) ||
                       (t == kFmAttributeTypeRectangle && n == 4) || (t == kFmAttributeTypePosition3 && n == 3) ||
                       ((t == kFmAttributeTypeOffset || t == kFmAttributeTypePosition) && n == 2);
            }
            if (!fits) {
                char buf[160];
                std::snprintf(buf, sizeof buf,
                              "Argument %lld doesn't match prototype: Should be vector/array of dimension %lld", i,
                              static_cast<long long>(size));
                return std::string(buf);
            }
        } else if (c == "FmColor") {
            if (vector == nullptr || vector->count() != 4) {
                return formatInt("Argument %lld doesn't match prototype: Should be a color", i);
            }
        } else if (c == "FmSampler") {
            if (a.getIfObject<FmSampler>() == nullptr) {
                return formatInt("Argument %lld doesn't match prototype: should be an image", i);
            }
        } else if (c == "FmImage") {
            if (a.getIfObject<FmImage>() == nullptr) {
                return formatInt("Argument %lld doesn't match prototype: should be an image", i);
            }
        } else if (c == "KsNumber") {
            if (!a.isNumeric()) {
                return formatInt("Argument %lld doesn't match prototype: should be a number", i);
            }
        } else if (c == "KsAffineTransform") {
            // Only the length is tested, because convertToFm delivers a transform as a vector of
            // six and a script Vec cannot be longer than four.
            if (vector == nullptr || vector->count() != 6) {
                return formatInt("Argument %lld doesn't match prototype: should be an affine transform", i);
            }
        } else {
            return formatInt("Argument %lld doesn't match prototype: Unknown parameter class for kernel", i);
        }
    }
    return std::nullopt;
}

std::string VXKernelScriptObjects::logText(EsContext& context, const EsValue& value) {
    char buf[256];
    if (value.isNumber()) {
        // %f writes out all digits before the point, so a number like 1e300 would need more than
        // 300 characters; snprintf cuts it to fit the buffer. An ordinary value such as 1.5 prints
        // as "1.500000".
        std::snprintf(buf, sizeof buf, "%f", value.numberValue());
        return buf;
    }
    if (value.isString()) {
        return value.stringValue();
    }
    EsObject object = value.objectValue();
    // Vectors are handled before the nativeData test below, since a Vec without native data has a
    // text of its own.
    if (object && object.esClass() == &vecClass()) {
        auto vec = object.native<VXScriptVector>(vecClass());
        if (!vec) {
            return "nil Vector";
        }
        switch (vec->count) {
            case 1: std::snprintf(buf, sizeof buf, "X= %f", vec->v[0]); return buf;
            case 2: std::snprintf(buf, sizeof buf, "X= %f Y= %f", vec->v[0], vec->v[1]); return buf;
            case 3: std::snprintf(buf, sizeof buf, "X= %f Y= %f Z= %f", vec->v[0], vec->v[1], vec->v[2]); return buf;
            case 4:
                std::snprintf(buf, sizeof buf, "X= %f Y= %f Z= %f W= %f", vec->v[0], vec->v[1], vec->v[2], vec->v[3]);
                return buf;
            default: return "Incorrect vector";
        }
    }
    // This test allows the branches below to use their records without checking for null. The
    // references inside the records can still be null, so those are checked one by one and give an
    // empty text.
    if (object && object.nativeData()) {
        const EsClass* cls = object.esClass();
        if (cls == &imageClass()) {
            return KsValue(object.native<ImageRecord>(imageClass())->dictionary).description();
        }
        if (cls == &shapeClass()) {
            auto r = object.native<ShapeRecord>(shapeClass());
            return r->shape ? r->shape->description() : "";
        }
        if (cls == &affineTransformClass()) {
            // The reference stays valid after the temporary pointer is gone, because the object
            // still holds the record.
            const DyAffineTransform& t = object.native<TransformRecord>(affineTransformClass())->t;
            std::snprintf(buf, sizeof buf, "{m11 = %g, m12 = %g, m21 = %g, m22 = %g, tX = %g, tY = %g}", t.a, t.b, t.c,
                          t.d, t.tx, t.ty);
            return buf;
        }
        if (cls == &accumulatorClass()) {
            auto r = object.native<AccumulatorRecord>(accumulatorClass());
            return r->accumulator ? r->accumulator->description() : "";
        }
        if (cls == &kernelClass()) {
            auto r = object.native<VXScriptKernel>(kernelClass());
            return r->kernel ? r->kernel->description() : "";
        }
    }
    (void)context;
    return "Log(): incorrect argument";
}
