// Real model files, written here, loaded by the sandboxed 3D model loader:
// the result or the message for each, and a loader that still answers after
// files that failed.

#include "media/meshpreviewloader.h"

#include "platform/sandbox.h"
#include "support/testsupport.h"

#include <QFile>

#include <QSet>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;
namespace MeshPreviewLoader = media::MeshPreviewLoader;

namespace {

// Eight corners and six quads, numbered from 1 as OBJ requires. Each quad splits into two
// triangles, which gives the 12 triangles and 36 vertices expected below. Normals and materials
// are left out so that the loader has to supply them.
const QByteArray cubeObj = "o cube\n"
                           "v -1 -1 -1\nv 1 -1 -1\nv 1 1 -1\nv -1 1 -1\nv -1 -1 1\nv 1 -1 1\nv 1 1 1\nv -1 1 1\n"
                           "f 1 2 3 4\nf 5 8 7 6\nf 1 5 6 2\nf 2 6 7 3\nf 3 7 8 4\nf 5 1 4 8\n";

// Two nodes, each moved elsewhere, sharing one red triangle, and a camera.
const QByteArray twoNodesDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <asset><unit name="meter" meter="1"/><up_axis>Y_UP</up_axis></asset>
 <library_cameras><camera id="cam"><optics><technique_common><perspective><yfov>45</yfov><znear>0.1</znear><zfar>100</zfar></perspective></technique_common></optics></camera></library_cameras>
 <library_effects><effect id="red-fx"><profile_COMMON><technique sid="t"><lambert><diffuse><color>1 0 0 1</color></diffuse></lambert></technique></profile_COMMON></effect></library_effects>
 <library_materials><material id="red"><instance_effect url="#red-fx"/></material></library_materials>
 <library_geometries><geometry id="tri"><mesh>
  <source id="p"><float_array id="pa" count="9">0 0 0 1 0 0 0 1 0</float_array>
   <technique_common><accessor source="#pa" count="3" stride="3"><param name="X" type="float"/><param name="Y" type="float"/><param name="Z" type="float"/></accessor></technique_common></source>
  <vertices id="v"><input semantic="POSITION" source="#p"/></vertices>
  <triangles material="m" count="1"><input semantic="VERTEX" source="#v" offset="0"/><p>0 1 2</p></triangles>
 </mesh></geometry></library_geometries>
 <library_visual_scenes><visual_scene id="s">
  <node id="a"><translate>10 0 0</translate><instance_geometry url="#tri"><bind_material><technique_common><instance_material symbol="m" target="#red"/></technique_common></bind_material></instance_geometry></node>
  <node id="b"><translate>-10 0 0</translate><instance_geometry url="#tri"><bind_material><technique_common><instance_material symbol="m" target="#red"/></technique_common></bind_material></instance_geometry></node>
  <node id="c"><instance_camera url="#cam"/></node>
 </visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

// A well-formed scene whose single node holds a camera, so parsing succeeds but there is nothing
// to draw.
const QByteArray cameraOnlyDae = R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
 <library_cameras><camera id="cam"><optics><technique_common><perspective><yfov>45</yfov><znear>0.1</znear><zfar>100</zfar></perspective></technique_common></optics></camera></library_cameras>
 <library_visual_scenes><visual_scene id="s"><node id="c"><instance_camera url="#cam"/></node></visual_scene></library_visual_scenes>
 <scene><instance_visual_scene url="#s"/></scene>
</COLLADA>
)";

// A binary STL of `triangles` facets (only the header's count is real when
// `sparse`: the rest reads as zeros).
void writeStl(const QString& path, quint32 triangles, float x = 0)
{
    // ASSERT_TRUE returns from the function it stands in, which is why these writers return void.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    QByteArray head(80, ' ');
    head.append(reinterpret_cast<const char*>(&triangles), 4);
    file.write(head);
    // A facet is 50 bytes: 12 for the normal, left at zero, 36 for the three corners and 2
    // attribute bytes.
    QByteArray facet(50, '\0');
    // x moves the first corner only, so one argument is enough to put a vertex far away.
    const float corners[9] = { x, 0, 0, 1, 0, 0, 0, 1, 0 };
    std::memcpy(facet.data() + 12, corners, sizeof corners);
    QByteArray block;
    for (int i = 0; i < 20000; ++i)
        block.append(facet);
    // Facets go out in blocks of up to 20,000, or 1 MB. For 1,000,001 triangles that is 50 full
    // blocks and a last write of one facet.
    quint32 left = triangles;
    while (left > 0) {
        const quint32 now = std::min<quint32>(left, 20000);
        file.write(block.constData(), qint64(now) * 50);
        left -= now;
    }
}

// Writes the lowest byte first whatever the host's byte order: 7500 in four bytes becomes 4C 1D 00
// 00. A negative number arrives converted to quint64 and keeps its two's complement bytes.
QByteArray little(quint64 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

// A binary FBX of version 7500: a node has its name, its encoded properties
// and its children.
struct FbxNode {
    QByteArray name;
    // Each entry already carries its type letter, because fbxText, fbxNumber and fbxDeflated put
    // it in front. fbxNode can therefore join them unchanged.
    QList<QByteArray> properties;
    QList<FbxNode> children;
};

// A string property is the letter S, a four-byte length and the bytes. The length lets the text
// contain zero bytes, which the object names below do.
QByteArray fbxText(const QByteArray& text)
{
    return 'S' + little(quint64(text.size()), 4) + text;
}

// L is a 64-bit integer; the other type used here, I, takes four bytes.
QByteArray fbxNumber(char type, qint64 value)
{
    return type + little(quint64(value), type == 'L' ? 8 : 4);
}

// An array deflated as the format allows: `raw` is what it inflates to.
QByteArray fbxDeflated(char type, const QByteArray& raw, quint32 count)
{
    const QByteArray stream = qCompress(raw, 9).mid(4); // the zlib stream without Qt's length
    // After the type come the number of elements, not bytes, then 1 for a deflated array and the
    // size of the compressed stream. The count has to agree with what the stream inflates to.
    return type + little(count, 4) + little(1, 4) + little(quint64(stream.size()), 4) + stream;
}

// A node records where it ends as an offset from the start of the file, so start must be its real
// position there. The fixed part is 25 bytes: three 8-byte numbers and one byte for the name's
// length. A node at s with a 10-byte name and a 5-byte property ends at s + 40.
QByteArray fbxNode(const FbxNode& node, quint64 start)
{
    const QByteArray properties = node.properties.join();
    quint64 at = start + 25 + quint64(node.name.size()) + quint64(properties.size());
    QByteArray children;
    // Children are encoded in order because each needs its own absolute start, known only once the
    // siblings before it have been encoded.
    for (const FbxNode& child : node.children) {
        children += fbxNode(child, at);
        at = start + 25 + quint64(node.name.size()) + quint64(properties.size()) + quint64(children.size());
    }
    // A list of children ends with an empty record of 25 zeros, which counts towards the parent's
    // end offset. A node without children gets none.
    if (!node.children.isEmpty()) {
        children += QByteArray(25, '\0');
        at += 25;
    }
    // The name's length has a single byte, so names must stay short.
    return little(at, 8) + little(quint64(node.properties.size()), 8) + little(quint64(properties.size()), 8)
        + char(node.name.size()) + node.name + properties + children;
}

// One triangle whose corner array inflates to `vertexBytes` (9 doubles of
// the triangle, or zeros), or only a model without geometry.
QByteArray fbxModel(qint64 vertexBytes, bool geometry = true)
{
    // The buffer may be empty or smaller than the triangle, so the copy takes the lesser of the
    // two sizes. Whatever follows the nine doubles stays zero and deflates to very little.
    QByteArray corners(vertexBytes, '\0');
    const double triangle[9] = { 0, 0, 0, 1, 0, 0, 0, 1, 0 };
    std::memcpy(corners.data(), triangle, std::min<std::size_t>(sizeof triangle, std::size_t(corners.size())));
    // The last corner of a polygon is stored as its bitwise complement: -3 is ~2, so this is the
    // triangle 0, 1, 2.
    const qint32 indices[3] = { 0, 1, -3 };
    // The names contain a zero byte, so their lengths are given: 1 + 2 + 8 is 11 for the geometry,
    // and 1 + 2 + 5 is 8 for the model.
    const FbxNode mesh { "Geometry", { fbxNumber('L', 1), fbxText(QByteArray("g\0\1Geometry", 11)), fbxText("Mesh") },
        { { "Vertices", { fbxDeflated('d', corners, quint32(vertexBytes / 8)) }, {} },
            { "PolygonVertexIndex",
                { fbxDeflated('i', QByteArray(reinterpret_cast<const char*>(indices), sizeof indices), 3) }, {} } } };
    const FbxNode model { "Model", { fbxNumber('L', 2), fbxText(QByteArray("m\0\1Model", 8)), fbxText("Mesh") },
        { { "Version", { fbxNumber('I', 232) }, {} } } };
    QList<FbxNode> objects { model };
    // Links run from child to parent by id: model 2 hangs under the root, 0, and geometry 1 under
    // model 2. Without geometry, both the mesh and its link are left out, so no link points to a
    // missing object.
    QList<FbxNode> links { { "C", { fbxText("OO"), fbxNumber('L', 2), fbxNumber('L', 0) }, {} } };
    if (geometry) {
        objects.prepend(mesh);
        links.append({ "C", { fbxText("OO"), fbxNumber('L', 1), fbxNumber('L', 2) }, {} });
    }
    const QList<FbxNode> top { { "FBXHeaderExtension", {}, { { "FBXVersion", { fbxNumber('I', 7500) }, {} } } },
        { "Objects", {}, objects }, { "Connections", {}, links } };
    QByteArray file = QByteArray("Kaydara FBX Binary  \0\x1a\0", 23) + little(7500, 4);
    // The size so far is the next node's start. The signature and version take 27 bytes, so the
    // first node starts at 27.
    for (const FbxNode& node : top)
        file += fbxNode(node, quint64(file.size()));
    // The top-level list ends with the same empty record as a nested one.
    return file + QByteArray(25, '\0');
}

// Sets the length without writing data, so the content reads as zeros and a file system with
// sparse files needs hardly any disk space.
void writeSparse(const QString& path, qint64 size)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(size));
}

// Returns the failure's message, or an empty string when the load succeeds. Exceptions of another
// type pass through and fail the test.
QString failureOf(const QString& path)
{
    try {
        MeshPreviewLoader::load(path);
    } catch (const media::MeshPreviewFailure& failure) {
        return failure.message();
    }
    return {};
}

} // namespace

class MeshPreviewLoaderTest : public TempFolderTest {
protected:
    // Skipping here keeps the test body from running where the sandbox is unavailable. The
    // settings outlive a single test, so they are reset both before and after each one.
    void SetUp() override
    {
        if (!platform::Sandbox::available())
            GTEST_SKIP() << platform::Sandbox::unavailableReason().toStdString();
        MeshPreviewLoader::setSettings({});
    }
    void TearDown() override { MeshPreviewLoader::setSettings({}); }
};

TEST_F(MeshPreviewLoaderTest, ACubeComesAsTwelveLitTrianglesInItsBox)
{
    // The upper-case extension checks that a model is recognised whatever the case of its suffix.
    const QString path = temp.file("cube.OBJ");
    writeFile(path, cubeObj);
    ASSERT_TRUE(MeshPreviewLoader::isModel(path));
    const media::LoadedMesh mesh = MeshPreviewLoader::load(path);
    EXPECT_EQ(mesh.triangles, 12);
    EXPECT_EQ(mesh.vertices, 36);
    EXPECT_EQ(mesh.minimum, QVector3D(-1, -1, -1));
    EXPECT_EQ(mesh.maximum, QVector3D(1, 1, 1));
    ASSERT_EQ(mesh.parts->size(), 1u);
    const media::MeshPart& part = mesh.parts->front();
    // The file has no normals: each corner gets its face's, along one axis.
    QSet<int> axes;
    for (const media::MeshVertex& v : part.vertices) {
        // Z is what remains when neither x nor y is at full length. The sum of 127 below then
        // proves that the other two components are zero.
        const int axis = std::abs(v.normal[0]) == 127 ? 0 : std::abs(v.normal[1]) == 127 ? 1 : 2;
        EXPECT_EQ(std::abs(v.normal[0]) + std::abs(v.normal[1]) + std::abs(v.normal[2]), 127);
        axes.insert(axis);
    }
    // Faces in all three directions must occur, so one normal repeated for the whole cube would
    // fail.
    EXPECT_EQ(axes.size(), 3);
    // No material in the file: the grey-blue of a model without one.
    EXPECT_FLOAT_EQ(part.colour[0], 0.66f);
    EXPECT_FLOAT_EQ(part.colour[2], 0.82f);
    EXPECT_FLOAT_EQ(part.colour[3], 1.0f); // opaque
}

TEST_F(MeshPreviewLoaderTest, NodesPlaceTheirMeshesAndMaterialsColourThem)
{
    const QString path = temp.file("two.dae");
    writeFile(path, twoNodesDae);
    const media::LoadedMesh mesh = MeshPreviewLoader::load(path);
    EXPECT_EQ(mesh.triangles, 2);
    // The geometry exists once in the file but is used by two nodes, and each use becomes a part
    // of its own.
    ASSERT_EQ(mesh.parts->size(), 2u);
    // The triangle spans 0 to 1 in x. Moved by -10 it starts at -10, and moved by 10 it ends at
    // 11, so both bounds show that the translations were applied.
    EXPECT_FLOAT_EQ(mesh.minimum.x(), -10);
    EXPECT_FLOAT_EQ(mesh.maximum.x(), 11);
    const media::MeshPart& first = mesh.parts->front();
    EXPECT_FLOAT_EQ(first.colour[0], 1.0f);
    EXPECT_FLOAT_EQ(first.colour[1], 0.0f);
}

TEST_F(MeshPreviewLoaderTest, EveryModelOfTheTableGivesItsResultOrItsMessage)
{
    const QString nanPly = temp.file("nan.ply");
    {
        QByteArray ply = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                         "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
        // The bad coordinate belongs to a vertex that the only face uses. A binary PLY has no
        // padding: the vertices are followed directly by a one-byte corner count and three
        // indices.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float vertices[9] = { 0, 0, 0, nan, 0, 0, 0, 1, 0 };
        ply.append(reinterpret_cast<const char*>(vertices), sizeof vertices);
        const char count = 3;
        const qint32 indices[3] = { 0, 1, 2 };
        ply.append(count);
        ply.append(reinterpret_cast<const char*>(indices), sizeof indices);
        writeFile(nanPly, ply);
    }
    writeFile(temp.file("camera.dae"), cameraOnlyDae);
    // Three vertices in one place give two triangles without area and a box without size, which
    // must still load.
    writeFile(temp.file("point.obj"), "v 1 1 1\nv 1 1 1\nv 1 1 1\nf 1 2 3\nf 1 2 3\n");
    writeFile(temp.file("lines.obj"), "v 0 0 0\nv 1 0 0\nl 1 2\n");
    writeFile(temp.file("garbage.fbx"), QByteArray(4096, 'x'));
    writeFile(temp.file("scene.usdz"), "PK\3\4");
    writeFile(temp.file("scene.scn"), "scene");
    // The text is a valid OBJ line, yet a file with this name is refused.
    writeFile(temp.file("notes.txt"), "v 0 0 0");
    // One triangle over the limit. At 84 + 50 × 1,000,001 bytes the file is about 50 MB, well
    // below the size limit, so the triangle count is what refuses it.
    writeStl(temp.file("over.stl"), 1000001);
    // 1e21 is finite, but it is refused with the same message as a NaN.
    writeStl(temp.file("far.stl"), 1, 1e21f);
    // One byte over the size limit.
    writeSparse(temp.file("huge.stl"), MeshPreviewLoader::maxFileBytes + 1);
    // Below the size limit, so this one is refused for having no mesh and not for its length.
    writeSparse(temp.file("zeros.obj"), 100 * 1000 * 1000);
    {
        // Ten million triangles in 80 MB: three corners shared by every face.
        QFile many(temp.file("many.obj"));
        ASSERT_TRUE(many.open(QIODevice::WriteOnly));
        many.write("v 0 0 0\nv 1 0 0\nv 0 1 0\n");
        // The block is built once and written a hundred times, so the test holds 800 KB of faces
        // instead of 80 MB.
        QByteArray faces;
        for (int i = 0; i < 100000; ++i)
            faces += "f 1 2 3\n";
        for (int i = 0; i < 100; ++i)
            many.write(faces);
    }
    {
        // 500,001 quads are 1,000,002 triangles.
        QByteArray quads = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
        // The count of faces alone would stay under the million, so the corners of each have to be
        // counted. The tab and the CRLF ending check that this does not depend on single spaces
        // and plain newlines.
        for (int i = 0; i < 500001; ++i)
            quads += "f 1 2\t3 4\r\n";
        writeFile(temp.file("quads.obj"), quads);
    }
    // 72 bytes are the nine doubles of one triangle. This shows that the FBX built here is
    // readable, so the failures of the next two come from their content.
    writeFile(temp.file("deflated.fbx"), fbxModel(9 * 8));
    // 288 MB of coordinates, deflated into a few hundred kilobytes.
    writeFile(temp.file("bomb.fbx"), fbxModel(288 * 1000 * 1000));
    writeFile(temp.file("empty.fbx"), fbxModel(0, false));

    // An empty message marks a file that must load, and only then is the triangle count compared.
    const struct {
        const char* name;
        const char* message; // empty: loads
        qint64 triangles;
    } cases[] = {
        { "nan.ply", "Mesh has invalid vertex coordinates.", 0 },
        { "far.stl", "Mesh has invalid vertex coordinates.", 0 },
        { "lines.obj", "No mesh was found in this file.", 0 },
        { "point.obj", "", 2 },
        { "over.stl", "Mesh exceeds the one-million-triangle preview limit.", 0 },
        { "many.obj", "Mesh exceeds the one-million-triangle preview limit.", 0 },
        { "quads.obj", "Mesh exceeds the one-million-triangle preview limit.", 0 },
        { "deflated.fbx", "", 1 },
        { "bomb.fbx", "The model needs more memory than the preview may use.", 0 },
        { "empty.fbx", "No polygon mesh was found in this file.", 0 },
        { "camera.dae", "No mesh was found in this file.", 0 },
        { "zeros.obj", "No mesh was found in this file.", 0 },
        { "huge.stl", "This model exceeds the 128 MiB preview limit.", 0 },
        { "scene.usdz", "This file cannot be previewed as a 3D model.", 0 },
        { "scene.scn", "This file cannot be previewed as a 3D model.", 0 },
        { "notes.txt", "This file cannot be previewed as a 3D model.", 0 },
    };
    for (const auto& c : cases) {
        const QString path = temp.file(c.name);
        if (*c.message) {
            EXPECT_EQ(failureOf(path), QString::fromUtf8(c.message)) << c.name;
        } else {
            // A failure thrown here is not caught, so it ends the test as an error.
            EXPECT_EQ(MeshPreviewLoader::load(path).triangles, c.triangles) << c.name;
        }
    }
    // A file the reader cannot parse gets the reader's own words.
    EXPECT_FALSE(failureOf(temp.file("garbage.fbx")).isEmpty());
    // Loaded after all the failures above, to show that none of them leaves the loader unusable.
    writeFile(temp.file("cube.obj"), cubeObj);
    EXPECT_EQ(MeshPreviewLoader::load(temp.file("cube.obj")).triangles, 12);
}

TEST_F(MeshPreviewLoaderTest, ALoaderPastItsMemoryLimitFailsAndTheNextLoadWorks)
{
    // Below the million-triangle limit and about 30 MB on disk, so with default settings this file
    // is acceptable.
    writeStl(temp.file("big.stl"), 600000);
    media::MeshLoaderSettings tight;
    tight.memoryLimitMB = 120;
    MeshPreviewLoader::setSettings(tight);
    // Only the presence of a message is checked, not its wording.
    EXPECT_FALSE(failureOf(temp.file("big.stl")).isEmpty());
    MeshPreviewLoader::setSettings({});
    // The same file loads once the defaults are back, so the failure came from the tight limit and
    // did not last.
    EXPECT_EQ(MeshPreviewLoader::load(temp.file("big.stl")).triangles, 600000);
}
