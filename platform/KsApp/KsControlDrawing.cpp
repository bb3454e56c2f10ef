/*
 * Draws the fills, strokes, lines and text of controls through cairo and pango. Each drawing
 * function passes a closure to one helper, which finds the current view's context and runs the
 * closure on its cairo handle. With no current context the call does nothing. Measuring text needs
 * no view, since it builds the same kind of layout on a surface of its own.
 */
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>

#include "platform/Dy/DyContextCairoPrivate.h"
#include "platform/KsApp/KsControlDrawingPrivate.h"

namespace ksdraw {
namespace {
void draw(const std::function<void(cairo_t*)>& body) {
    // The context is looked up on each call, so drawing goes to whichever view is current at that
    // moment. The closure captures `body` by reference and must therefore run before this function
    // returns.
    DyContext* context = KsView::currentContext();
    if (!context) return;
    dyContextDrawWithCairo(context, [&](void* c) { body(static_cast<cairo_t*>(c)); });
}

void source(cairo_t* cr, KsRGBA c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

// Adds a unit circle, stretched to fill the rectangle, to the path. A 40 by 20 rectangle at (10,
// 20) gives centre (30, 30) and radii 20 and 10.
void ellipsePath(cairo_t* cr, DyRect r) {
    cairo_save(cr);
    cairo_translate(cr, r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2);
    // A zero scale would make the matrix singular and put the cairo context into an error state,
    // so empty rectangles get a tiny radius.
    cairo_scale(cr, std::max(r.size.width / 2, 1e-6), std::max(r.size.height / 2, 1e-6));
    cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
    // Restoring brings back the matrix but keeps the path, so a later stroke has an even line
    // width instead of a stretched one.
    cairo_restore(cr);
}

// The caller owns the returned layout and must release it with g_object_unref.
PangoLayout* makeLayout(cairo_t* cr, const std::string& text, double fontSize) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    // An absolute size is in device units, free of any font resolution, and counted in
    // 1/PANGO_SCALE steps.
    pango_font_description_set_absolute_size(font, fontSize * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
    return layout;
}
}  // namespace

void fillRect(DyRect r, KsRGBA c) {
    draw([&](cairo_t* cr) {
        source(cr, c);
        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        cairo_fill(cr);
    });
}

void strokeRect(DyRect r, KsRGBA c, double width) {
    draw([&](cairo_t* cr) {
        source(cr, c);
        cairo_set_line_width(cr, width);
        // Cairo centres a stroke on its path, so the path is inset by half the width to keep the
        // line inside. With width 2, a rectangle spanning 0 to 10 is traced from 1 to 9 and inked
        // from 0 to 10.
        cairo_rectangle(cr, r.origin.x + width / 2, r.origin.y + width / 2, r.size.width - width,
                        r.size.height - width);
        cairo_stroke(cr);
    });
}

void fillEllipse(DyRect r, KsRGBA c) {
    draw([&](cairo_t* cr) {
        source(cr, c);
        ellipsePath(cr, r);
        cairo_fill(cr);
    });
}

void strokeEllipse(DyRect r, KsRGBA c, double width) {
    draw([&](cairo_t* cr) {
        source(cr, c);
        cairo_set_line_width(cr, width);
        // The path follows the rectangle's edge without an inset, so half the line width falls
        // outside it.
        ellipsePath(cr, r);
        cairo_stroke(cr);
    });
}

void line(DyPoint a, DyPoint b, KsRGBA c, double width) {
    draw([&](cairo_t* cr) {
        source(cr, c);
        cairo_set_line_width(cr, width);
        cairo_move_to(cr, a.x, a.y);
        cairo_line_to(cr, b.x, b.y);
        cairo_stroke(cr);
    });
}

void text(const std::string& s, DyRect r, double fontSize, KsTextAlignment alignment, KsLineBreakMode mode, KsRGBA c,
          bool wraps) {
    if (s.empty() || r.size.width <= 0 || r.size.height <= 0) return;
    draw([&](cairo_t* cr) {
        // The clip is set while coordinates are still the view's; the translation below doesn't
        // move it.
        cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
        cairo_clip(cr);
        // Lay out top-down: in a view whose y runs up, mirror around the rectangle first.
        cairo_matrix_t m;
        cairo_get_matrix(cr, &m);
        if (m.yy < 0) {
            cairo_translate(cr, r.origin.x, r.origin.y + r.size.height);
            cairo_scale(cr, 1, -1);
        } else {
            cairo_translate(cr, r.origin.x, r.origin.y);
        }
        // Created after the transform, because pango takes the matrix into account when it sets up
        // the layout.
        PangoLayout* layout = makeLayout(cr, s, fontSize);
        pango_layout_set_width(layout, static_cast<int>(r.size.width * PANGO_SCALE));
        if (wraps) {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        } else {
            PangoEllipsizeMode e = PANGO_ELLIPSIZE_NONE;
            if (mode == KsLineBreakMode::TruncatingHead) e = PANGO_ELLIPSIZE_START;
            if (mode == KsLineBreakMode::TruncatingMiddle) e = PANGO_ELLIPSIZE_MIDDLE;
            if (mode == KsLineBreakMode::TruncatingTail) e = PANGO_ELLIPSIZE_END;
            pango_layout_set_ellipsize(layout, e);
            // Line breaks in the string no longer start new paragraphs.
            pango_layout_set_single_paragraph_mode(layout, TRUE);
        }
        pango_layout_set_alignment(layout, alignment == KsTextAlignment::Right    ? PANGO_ALIGN_RIGHT
                                           : alignment == KsTextAlignment::Center ? PANGO_ALIGN_CENTER
                                                                                  : PANGO_ALIGN_LEFT);
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        // Wrapped text starts at the top. Otherwise a height of 20 and text of 15 give floor(2.5)
        // = 2; text taller than the rectangle gets a negative top and is clipped at both ends.
        double top = wraps ? 0 : std::floor((r.size.height - h) / 2);
        cairo_move_to(cr, 0, top);
        source(cr, c);
        pango_cairo_show_layout(cr, layout);
        g_object_unref(layout);
    });
}

// No width is set, so only line breaks in the string itself start new lines.
DySize textSize(const std::string& s, double fontSize) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = makeLayout(cr, s, fontSize);
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return DySize{static_cast<double>(w), static_cast<double>(h)};
}
}  // namespace ksdraw
