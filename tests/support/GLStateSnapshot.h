/*
 * Reads a fixed sequence of OpenGL values into a list of named number vectors and compares two
 * such lists position by position. The constructor does the whole reading under the context lock,
 * going through the texture units, the client units and then the global state, with small helpers
 * that append one entry each. Because entries are paired by index, two snapshots must be read in
 * the same order and with the same unit counts. Some values can only be read after selecting a
 * unit, so the reading moves both unit selectors and puts them back.
 */
#pragma once
// A record of the OpenGL state that image and rendering operations may touch, read with glGet on
// one context, so that a test can prove a sequence leaves that state as it found it:
//
//     GLStateSnapshot before(context);
//     ...operations...
//     EXPECT_EQ(before.differencesFrom(GLStateSnapshot(context)), "");
//
// Taking a snapshot also reads (and so clears) the context's error flag, which is recorded: an
// operation that leaves an OpenGL error behind shows up as a difference.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/ZGL/ZGL.h"

namespace vxtest {

// Once built, a snapshot holds only names and numbers, so comparing two of them makes no OpenGL
// calls.
class GLStateSnapshot {
public:
    explicit GLStateSnapshot(ZGLContextObj context) {
        // The lock is held for the whole reading, so another thread that respects it cannot change
        // the state halfway through.
        ZGLLockContext(context);
        take();
        ZGLUnlockContext(context);
    }

    // One line per entry that differs ("name: before -> after"); empty when both are the same.
    std::string differencesFrom(const GLStateSnapshot& other) const {
        std::ostringstream out;
        // Entries are matched by index and the name is taken from this side, which relies on
        // `take` appending in one fixed order. The loop stops at the shorter list; the size check
        // after it reports lists of unequal length.
        for (size_t i = 0; i < entries_.size() && i < other.entries_.size(); ++i)
            if (entries_[i].second != other.entries_[i].second)
                out << entries_[i].first << ": " << text(entries_[i].second) << " -> " << text(other.entries_[i].second)
                    << "\n";
        if (entries_.size() != other.entries_.size()) out << "different entry lists\n";
        return out.str();
    }

private:
    void take() {
        // OpenGL leaves the output untouched when a query fails, so starting from 0 turns an
        // unsupported limit into loops that do not run.
        GLint units = 0, clientUnits = 0;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS, &clientUnits);
        glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
        // At most eight units are walked, so a change on unit 8 or above does not show up in a
        // snapshot.
        if (units > 8) units = 8;
        if (clientUnits > 8) clientUnits = 8;
        // Both selectors are recorded before the loops below start moving them.
        integers("GL_ACTIVE_TEXTURE", GL_ACTIVE_TEXTURE);
        integers("GL_CLIENT_ACTIVE_TEXTURE", GL_CLIENT_ACTIVE_TEXTURE);
        // Kept as plain integers as well, to restore the selectors after each walk.
        GLint active = 0, clientActive = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        glGetIntegerv(GL_CLIENT_ACTIVE_TEXTURE, &clientActive);
        for (GLint u = 0; u < units; ++u) {
            // The bindings, enables and matrix read below belong to the selected unit, so it has
            // to be selected before they are queried.
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            std::string unit = "unit " + std::to_string(u) + " ";
            integers(unit + "GL_TEXTURE_BINDING_1D", GL_TEXTURE_BINDING_1D);
            integers(unit + "GL_TEXTURE_BINDING_2D", GL_TEXTURE_BINDING_2D);
            integers(unit + "GL_TEXTURE_BINDING_3D", GL_TEXTURE_BINDING_3D);
            integers(unit + "GL_TEXTURE_BINDING_RECTANGLE", GL_TEXTURE_BINDING_RECTANGLE);
            integers(unit + "GL_TEXTURE_BINDING_CUBE_MAP", GL_TEXTURE_BINDING_CUBE_MAP);
            // Fixed-function state exists only for the units counted by `GL_MAX_TEXTURE_UNITS`,
            // which can be fewer than the image units. With 8 image units and 4 of these, units 4
            // to 7 record their bindings only; asking for more would raise an error that ends up
            // in the last entry.
            if (u < clientUnits) {
                enabled(unit + "GL_TEXTURE_1D", GL_TEXTURE_1D);
                enabled(unit + "GL_TEXTURE_2D", GL_TEXTURE_2D);
                enabled(unit + "GL_TEXTURE_RECTANGLE", GL_TEXTURE_RECTANGLE);
                enabled(unit + "GL_TEXTURE_CUBE_MAP", GL_TEXTURE_CUBE_MAP);
                GLint env = 0;
                // The environment mode has its own query function, so it cannot go through
                // `integers`.
                glGetTexEnviv(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, &env);
                add(unit + "GL_TEXTURE_ENV_MODE", {double(env)});
                doubles(unit + "GL_TEXTURE_MATRIX", GL_TEXTURE_MATRIX, 16);
                integers(unit + "GL_TEXTURE_STACK_DEPTH", GL_TEXTURE_STACK_DEPTH);
            }
        }
        // Puts the caller's unit back; without this, the snapshot itself would change the state it
        // is meant to observe.
        glActiveTexture(GLenum(active));
        for (GLint u = 0; u < clientUnits; ++u) {
            // Texture coordinate arrays follow the client selector, which is separate from the one
            // set by `glActiveTexture`.
            glClientActiveTexture(GLenum(GL_TEXTURE0 + u));
            const std::string unit = "client unit " + std::to_string(u) + " ";
            enabled(unit + "GL_TEXTURE_COORD_ARRAY", GL_TEXTURE_COORD_ARRAY);
            pointer(unit + "GL_TEXTURE_COORD_ARRAY_POINTER", GL_TEXTURE_COORD_ARRAY_POINTER);
            for (auto [name, pname] : std::vector<std::pair<const char*, GLenum>>{
                     {"GL_TEXTURE_COORD_ARRAY_SIZE", GL_TEXTURE_COORD_ARRAY_SIZE},
                     {"GL_TEXTURE_COORD_ARRAY_TYPE", GL_TEXTURE_COORD_ARRAY_TYPE},
                     {"GL_TEXTURE_COORD_ARRAY_STRIDE", GL_TEXTURE_COORD_ARRAY_STRIDE},
                     {"GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING", GL_TEXTURE_COORD_ARRAY_BUFFER_BINDING}})
                integers(unit + name, pname);
        }
        glClientActiveTexture(GLenum(clientActive));
        integers("GL_MATRIX_MODE", GL_MATRIX_MODE);
        // These queries name their matrix stack directly, so they give the right matrix whatever
        // the current matrix mode is.
        doubles("GL_MODELVIEW_MATRIX", GL_MODELVIEW_MATRIX, 16);
        doubles("GL_PROJECTION_MATRIX", GL_PROJECTION_MATRIX, 16);
        // The depth catches an unbalanced push that the matrix cannot show: after a push without a
        // pop, the top matrix is the same but the depth is 2 instead of 1.
        integers("GL_MODELVIEW_STACK_DEPTH", GL_MODELVIEW_STACK_DEPTH);
        integers("GL_PROJECTION_STACK_DEPTH", GL_PROJECTION_STACK_DEPTH);
        integers("GL_VIEWPORT", GL_VIEWPORT, 4);
        integers("GL_SCISSOR_BOX", GL_SCISSOR_BOX, 4);
        integers("GL_DRAW_FRAMEBUFFER_BINDING", GL_DRAW_FRAMEBUFFER_BINDING);
        integers("GL_READ_FRAMEBUFFER_BINDING", GL_READ_FRAMEBUFFER_BINDING);
        integers("GL_RENDERBUFFER_BINDING", GL_RENDERBUFFER_BINDING);
        integers("GL_ARRAY_BUFFER_BINDING", GL_ARRAY_BUFFER_BINDING);
        integers("GL_PIXEL_PACK_BUFFER_BINDING", GL_PIXEL_PACK_BUFFER_BINDING);
        integers("GL_PIXEL_UNPACK_BUFFER_BINDING", GL_PIXEL_UNPACK_BUFFER_BINDING);
        // Pixel storage settings stay in force for later transfers. A `GL_UNPACK_ROW_LENGTH` left
        // at 512, for example, would make a later upload 256 pixels wide step 512 pixels from row
        // to row.
        for (auto [name, pname] :
             std::vector<std::pair<const char*, GLenum>>{{"GL_PACK_ROW_LENGTH", GL_PACK_ROW_LENGTH},
                                                         {"GL_PACK_SKIP_ROWS", GL_PACK_SKIP_ROWS},
                                                         {"GL_PACK_SKIP_PIXELS", GL_PACK_SKIP_PIXELS},
                                                         {"GL_PACK_ALIGNMENT", GL_PACK_ALIGNMENT},
                                                         {"GL_PACK_SWAP_BYTES", GL_PACK_SWAP_BYTES},
                                                         {"GL_PACK_LSB_FIRST", GL_PACK_LSB_FIRST},
                                                         {"GL_PACK_IMAGE_HEIGHT", GL_PACK_IMAGE_HEIGHT},
                                                         {"GL_PACK_SKIP_IMAGES", GL_PACK_SKIP_IMAGES},
                                                         {"GL_UNPACK_ROW_LENGTH", GL_UNPACK_ROW_LENGTH},
                                                         {"GL_UNPACK_SKIP_ROWS", GL_UNPACK_SKIP_ROWS},
                                                         {"GL_UNPACK_SKIP_PIXELS", GL_UNPACK_SKIP_PIXELS},
                                                         {"GL_UNPACK_ALIGNMENT", GL_UNPACK_ALIGNMENT},
                                                         {"GL_UNPACK_SWAP_BYTES", GL_UNPACK_SWAP_BYTES},
                                                         {"GL_UNPACK_LSB_FIRST", GL_UNPACK_LSB_FIRST},
                                                         {"GL_UNPACK_IMAGE_HEIGHT", GL_UNPACK_IMAGE_HEIGHT},
                                                         {"GL_UNPACK_SKIP_IMAGES", GL_UNPACK_SKIP_IMAGES}})
            integers(name, pname);
        // The vertex and color arrays are client state, but `glIsEnabled` answers for them as
        // well, so they share the list with the server capabilities.
        for (auto [name, cap] : std::vector<std::pair<const char*, GLenum>>{{"GL_SCISSOR_TEST", GL_SCISSOR_TEST},
                                                                            {"GL_DEPTH_TEST", GL_DEPTH_TEST},
                                                                            {"GL_BLEND", GL_BLEND},
                                                                            {"GL_CULL_FACE", GL_CULL_FACE},
                                                                            {"GL_LIGHTING", GL_LIGHTING},
                                                                            {"GL_ALPHA_TEST", GL_ALPHA_TEST},
                                                                            {"GL_STENCIL_TEST", GL_STENCIL_TEST},
                                                                            {"GL_VERTEX_ARRAY", GL_VERTEX_ARRAY},
                                                                            {"GL_COLOR_ARRAY", GL_COLOR_ARRAY}})
            enabled(name, cap);
        doubles("GL_COLOR_CLEAR_VALUE", GL_COLOR_CLEAR_VALUE, 4);
        doubles("GL_DEPTH_CLEAR_VALUE", GL_DEPTH_CLEAR_VALUE, 1);
        // Client arrays, point sprites and 3-D texturing.
        for (auto [name, cap] : std::vector<std::pair<const char*, GLenum>>{{"GL_NORMAL_ARRAY", GL_NORMAL_ARRAY},
                                                                            {"GL_POINT_SPRITE", GL_POINT_SPRITE}})
            enabled(name, cap);
        integers("GL_ELEMENT_ARRAY_BUFFER_BINDING", GL_ELEMENT_ARRAY_BUFFER_BINDING);
        for (auto [name, cap] : std::vector<std::pair<const char*, GLenum>>{
                 {"GL_SECONDARY_COLOR_ARRAY", GL_SECONDARY_COLOR_ARRAY}, {"GL_FOG_COORD_ARRAY", GL_FOG_COORD_ARRAY}})
            enabled(name, cap);
        // With a buffer bound to the array, this value is a byte offset into the buffer and not an
        // address. The buffer binding recorded below tells the two cases apart.
        for (auto [name, pname] :
             std::vector<std::pair<const char*, GLenum>>{{"GL_VERTEX_ARRAY_POINTER", GL_VERTEX_ARRAY_POINTER},
                                                         {"GL_NORMAL_ARRAY_POINTER", GL_NORMAL_ARRAY_POINTER},
                                                         {"GL_COLOR_ARRAY_POINTER", GL_COLOR_ARRAY_POINTER}})
            pointer(name, pname);
        // Each array remembers the buffer that was bound when its pointer was set, so these
        // bindings can differ from the current `GL_ARRAY_BUFFER_BINDING`.
        for (auto [name, pname] : std::vector<std::pair<const char*, GLenum>>{
                 {"GL_VERTEX_ARRAY_SIZE", GL_VERTEX_ARRAY_SIZE},
                 {"GL_VERTEX_ARRAY_TYPE", GL_VERTEX_ARRAY_TYPE},
                 {"GL_VERTEX_ARRAY_STRIDE", GL_VERTEX_ARRAY_STRIDE},
                 {"GL_VERTEX_ARRAY_BUFFER_BINDING", GL_VERTEX_ARRAY_BUFFER_BINDING},
                 {"GL_NORMAL_ARRAY_TYPE", GL_NORMAL_ARRAY_TYPE},
                 {"GL_NORMAL_ARRAY_STRIDE", GL_NORMAL_ARRAY_STRIDE},
                 {"GL_NORMAL_ARRAY_BUFFER_BINDING", GL_NORMAL_ARRAY_BUFFER_BINDING},
                 {"GL_COLOR_ARRAY_SIZE", GL_COLOR_ARRAY_SIZE},
                 {"GL_COLOR_ARRAY_TYPE", GL_COLOR_ARRAY_TYPE},
                 {"GL_COLOR_ARRAY_STRIDE", GL_COLOR_ARRAY_STRIDE},
                 {"GL_COLOR_ARRAY_BUFFER_BINDING", GL_COLOR_ARRAY_BUFFER_BINDING}})
            integers(name, pname);
        // The 3-D enable also belongs to a unit, so this needs a second walk with the selector,
        // limited to the fixed-function units as before.
        for (GLint u = 0; u < clientUnits; ++u) {
            glActiveTexture(GLenum(GL_TEXTURE0 + u));
            enabled("unit " + std::to_string(u) + " GL_TEXTURE_3D", GL_TEXTURE_3D);
        }
        // The walk above moved the selector again, so it is restored a second time.
        glActiveTexture(GLenum(active));
        // Read last, so that an error caused by one of the queries above is recorded too. The
        // value is 0 when there is none.
        add("glGetError", {double(glGetError())});
    }

    void add(std::string name, std::vector<double> values) {
        entries_.emplace_back(std::move(name), std::move(values));
    }
    void integers(const std::string& name, GLenum pname, int count = 1) {
        // `glGetIntegerv` writes as many values as `pname` has, whatever `count` says, so the
        // buffer has room for a full matrix of 16. `count` only chooses how many are kept and must
        // not exceed 16.
        GLint v[16] = {};
        glGetIntegerv(pname, v);
        add(name, std::vector<double>(v, v + count));
    }
    void doubles(const std::string& name, GLenum pname, int count) {
        // Sixteen values are the largest request made here, a 4 by 4 matrix.
        GLdouble v[16] = {};
        glGetDoublev(pname, v);
        add(name, std::vector<double>(v, v + count));
    }
    void pointer(const std::string& name, GLenum pname) {
        void* p = nullptr;
        glGetPointerv(pname, &p);
        // The address is stored as a number so that it fits the common entry type; it is compared
        // and never followed.
        add(name, {double(reinterpret_cast<uintptr_t>(p))});
    }
    // A capability is stored as 1 when enabled and 0 when not.
    void enabled(const std::string& name, GLenum cap) { add(name, {double(glIsEnabled(cap))}); }

    // Joins the values with single spaces, so a viewport prints as "0 0 640 480". The stream shows
    // six significant digits, so two values that differ only beyond them are reported as a
    // difference but print alike.
    static std::string text(const std::vector<double>& v) {
        std::ostringstream out;
        for (size_t i = 0; i < v.size(); ++i) out << (i ? " " : "") << v[i];
        return out.str();
    }

    // Pairs of name and values in reading order. `double` serves for flags, floats and integers
    // alike, as it holds each 32-bit integer exactly.
    std::vector<std::pair<std::string, std::vector<double>>> entries_;
};

}  // namespace vxtest
