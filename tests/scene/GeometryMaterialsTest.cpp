/*
 * Exercises a geometry's material list through the wrapper's own list, the engine's list and the
 * key paths that pick out one material. An edit changes the wrapper's list at once and queues a
 * numbered command, and VXKMV_Transaction::flush carries the queue to the engine. The tests
 * therefore compare modelNames with engineNames on either side of a flush, and read
 * queuedCommandIDs before it, since a flush empties the queue. Materials are told apart by name,
 * so each one is named before it goes into a list.
 */
#include <gtest/gtest.h>

#include "scene/VXKMV_Material.h"
#include "tests/scene/SceneTestSupport.h"

using vxtest::queuedCommandIDs;

namespace {

class GeometryMaterials : public vxtest::SceneTest {};

// Setting the name queues a command of the material's own, so a test that checks the queue has to
// flush it first or count it in.
Ref<VXKMV_Material> namedMaterial(const char* name) {
    Ref<VXKMV_Material> m = VXKMV_Material::material();
    m->setName(std::string(name));
    return m;
}

// The engine geometry's materials, as their names.
std::vector<std::string> engineNames(VXKMV_Geometry* g) {
    // An unnamed material is listed as "?", so it shows up as a mismatch instead of shortening the
    // list.
    std::vector<std::string> names;
    TVXGeometry* e = g->geometryRef();
    for (int64_t i = 0; i < VXTVX_GeometryGetMaterialsAndBindInfoCount(e); ++i)
        names.push_back(VXKMV_TextOf(TVXMaterialGetName(VXTVX_GeometryGetMaterialAtIndex(e, i))).value_or("?"));
    return names;
}

std::vector<std::string> modelNames(VXKMV_Geometry* g) {
    std::vector<std::string> names;
    for (const Ref<VXKMV_Material>& m : g->materials()) names.push_back(m->name().value_or("?"));
    return names;
}

}  // namespace

TEST_F(GeometryMaterials, EditsReachTheEngineInOrder) {
    Ref<VXKMV_Geometry> g = vxtest::boxGeometry(1, 1, 1);
    g->removeAllMaterials();
    VXKMV_Transaction::flush();
    ASSERT_TRUE(g->materials().empty());
    Ref<VXKMV_Material> a = namedMaterial("a"), b = namedMaterial("b"), c = namedMaterial("c");
    // Sends the three names off, so that only list edits are pending from here on.
    VXKMV_Transaction::flush();
    g->insertMaterial(a.get(), 0);
    g->insertMaterial(b.get(), 1);
    // Inserting at 1 pushes b up to 2: {a, b} becomes {a, c, b}.
    g->insertMaterial(c.get(), 1);
    EXPECT_EQ(modelNames(g.get()), (std::vector<std::string>{"a", "c", "b"})) << "the list changes at once";
    EXPECT_TRUE(engineNames(g.get()).empty()) << "the engine only when flushed";
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineNames(g.get()), (std::vector<std::string>{"a", "c", "b"}));

    g->removeMaterialAtIndex(0);
    // The index counts in the list as the removal left it: {a, c, b} is already {c, b}, so 1 means
    // b and the result is {c, a}.
    g->replaceMaterialAtIndex(1, a.get());
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{1, 2}));
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineNames(g.get()), (std::vector<std::string>{"c", "a"}));

    // Over a list of two: two removals at 0, then insertions at 0 and 1.
    g->setMaterials({b, c});
    // Here 1 is a removal and 0 an insertion. c is in both the old and the new list and is still
    // removed and inserted again.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{1, 1, 0, 0}));
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineNames(g.get()), (std::vector<std::string>{"b", "c"}));

    g->setFirstMaterial(a.get());
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineNames(g.get()), (std::vector<std::string>{"a", "c"})) << "only the first is replaced";
    // b left the list when setFirstMaterial put a in its place, so there is nothing to remove.
    g->removeMaterial(b.get());
    EXPECT_TRUE(queuedCommandIDs().empty()) << "an absent material changes nothing";
    g->removeAllMaterials();
    g->setFirstMaterial(b.get());
    VXKMV_Transaction::flush();
    EXPECT_EQ(engineNames(g.get()), (std::vector<std::string>{"b"})) << "an empty list gets an insertion";
}

TEST_F(GeometryMaterials, BadEditsAreLoggedAndChangeNothing) {
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometry();
    g->insertMaterial(nullptr, 0);
    g->replaceMaterialAtIndex(0, nullptr);
    EXPECT_EQ(logged("null argument"), 2u);
    g->removeMaterialAtIndex(0);
    EXPECT_EQ(logged("removeObjectFromMaterialsAtIndex: index out of bounds"), 1u);
    g->insertMaterial(namedMaterial("x").get(), 5);
    EXPECT_TRUE(g->materials().empty());
    // This 0 is the material's command for its name. It shares its number with the geometry's
    // insertion, so an ID means something only together with the class that receives it.
    EXPECT_EQ(queuedCommandIDs(), (std::vector<uint64_t>{0})) << "only the name of the new material";
}

TEST_F(GeometryMaterials, ListsAreReadBackFromTheEngine) {
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometry();
    Ref<VXKMV_Material> a = namedMaterial("a"), b = namedMaterial("b");
    g->setMaterials({a, b});
    VXKMV_Transaction::flush();
    Ref<VXKMV_Geometry> shown = g->presentationGeometry();
    std::vector<Ref<VXKMV_Material>> seen = shown->materials();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0]->isPresentationInstance());
    // A presentation material is a different wrapper over the same engine material, so the refs
    // are compared here and not the wrappers.
    EXPECT_EQ(seen[1]->materialRef(), b->materialRef());
    EXPECT_EQ(g->materialWithName("b"), b);
    EXPECT_FALSE(g->materialWithName("z"));

    // A new wrapper of the same engine geometry finds the live material wrappers.
    Ref<VXKMV_Geometry> other = VXKMV_Geometry::makeWithRef(g->geometryRef());
    std::vector<Ref<VXKMV_Material>> again = other->materials();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0], a);
}

TEST_F(GeometryMaterials, KeyPathsNameMaterials) {
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometry();
    Ref<VXKMV_Material> a = namedMaterial("a"), b = namedMaterial("b"), c = namedMaterial("c");
    g->setMaterials({a, b, c});
    // A null material marks a path that must be refused. For an accepted path, an empty rest means
    // that nothing follows the material.
    struct Case {
        const char* path;
        VXKMV_Material* material;
        std::optional<std::string> rest;
    };
    // The rest keeps its own dots: "materials[2].diffuse.contents" gives c and "diffuse.contents".
    // With three materials, index 3 is the first one refused.
    const Case cases[] = {
        {"materials[2].diffuse.contents", c.get(), "diffuse.contents"},
        {"materials[2]", c.get(), std::nullopt},
        {"materials[0].shininess", a.get(), "shininess"},
        {"firstMaterial.transparency", a.get(), "transparency"},
        {"materials[3].shininess", nullptr, std::nullopt},
        {"materials[-1].shininess", nullptr, std::nullopt},
        {"materials[1.shininess", nullptr, std::nullopt},
        {"materials[x].shininess", nullptr, std::nullopt},
        {"other.shininess", nullptr, std::nullopt},
    };
    for (const Case& k : cases) {
        Ref<VXKMV_Material> m;
        std::optional<std::string> rest;
        const bool parsed = g->parseKeyPath(k.path, &m, &rest);
        EXPECT_EQ(parsed, k.material != nullptr) << k.path;
        if (!parsed) continue;
        EXPECT_EQ(m.get(), k.material) << k.path;
        EXPECT_EQ(rest, k.rest) << k.path;
    }
    EXPECT_TRUE(g->targetForKey("materials[1].shininess")) << "the material's own path";
    EXPECT_FALSE(g->targetForKey("materials[7].shininess"));
}

TEST_F(GeometryMaterials, ReplacingTheEngineGeometryRebuildsTheList) {
    Ref<VXKMV_Geometry> g = VXKMV_Geometry::geometry();
    g->setMaterials({namedMaterial("a")});
    VXKMV_Transaction::flush();
    Ref<VXKMV_Geometry> fresh = VXKMV_Geometry::geometry();
    g->setGeometryRef(fresh->geometryRef());
    // The list belongs to the engine geometry, so "a" stays behind with the old one.
    EXPECT_TRUE(g->materials().empty());
}
