// tarnwick-mesh-loader: reads one 3D model for the preview, in the sandbox,
// and sends back flat triangle arrays in world space
// (media/meshprotocol.h). The file arrives as a descriptor with the
// request; the loader never sees a path. Its standard input and output are
// one stream socket.
//
// Options:
//   --memory-limit-mb=N  address space limit (default 768)

#include "media/meshprotocol.h"
#include "platform/helperchild.h"
#include "platform/sandboxedhelper.h"

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <csignal>
#include <new>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick;
namespace protocol = media::meshprotocol;

namespace {

constexpr qint64 maxFileBytes = 128 * 1024 * 1024;
const QByteArray tooManyTriangles = "Mesh exceeds the one-million-triangle preview limit.";
const QByteArray needsMoreMemory = "The model needs more memory than the preview may use.";

bool send(char kind, const QByteArray& bytes = {})
{
    return platform::HelperWire::write(STDOUT_FILENO, { kind, bytes });
}

struct Instance {
    const aiMesh* mesh;
    aiMatrix4x4 world;
    aiColor4D colour;
};

void collect(const aiScene& scene, const aiNode& node, const aiMatrix4x4& parent, std::vector<Instance>& out)
{
    const aiMatrix4x4 world = parent * node.mTransformation;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        if (node.mMeshes[i] >= scene.mNumMeshes)
            continue;
        const aiMesh* mesh = scene.mMeshes[node.mMeshes[i]];
        aiColor4D colour(0.66f, 0.72f, 0.82f, 1.0f);
        // The stand-in material assimp gives a file without any is no
        // material of the file's: its grey is not the model's colour.
        const aiMaterial* material
            = mesh->mMaterialIndex < scene.mNumMaterials ? scene.mMaterials[mesh->mMaterialIndex] : nullptr;
        if (material && material->GetName() != aiString(AI_DEFAULT_MATERIAL_NAME)) {
            aiColor4D diffuse;
            if (material->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == AI_SUCCESS)
                colour = aiColor4D(diffuse.r, diffuse.g, diffuse.b, 1.0f);
        }
        out.push_back({ mesh, world, colour });
    }
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (node.mChildren[i])
            collect(scene, *node.mChildren[i], world, out);
}

qint64 trianglesOf(const aiMesh& mesh)
{
    qint64 count = 0;
    for (unsigned f = 0; f < mesh.mNumFaces; ++f)
        if (mesh.mFaces[f].mNumIndices == 3)
            ++count;
    return count;
}

// The triangles an OBJ's faces or a PLY's header announce. These formats
// pack millions of triangles into a file within the size limit; counted
// before the reader runs, such a file is refused in words instead of by the
// memory limit. Other formats are counted once read.
qint64 announcedTriangles(const QByteArray& bytes, const QByteArray& extension)
{
    qint64 total = 0;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    if (extension == "obj") {
        qsizetype at = 0;
        while (at < bytes.size() && total <= protocol::maxTriangles) {
            qsizetype end = bytes.indexOf('\n', at);
            if (end < 0)
                end = bytes.size();
            qsizetype i = at;
            while (i < end && blank(bytes[i]))
                ++i;
            if (i + 1 < end && bytes[i] == 'f' && blank(bytes[i + 1])) {
                qint64 corners = 0;
                for (++i; i < end;) {
                    while (i < end && (blank(bytes[i]) || bytes[i] == '\r'))
                        ++i;
                    if (i < end)
                        ++corners;
                    while (i < end && !blank(bytes[i]) && bytes[i] != '\r')
                        ++i;
                }
                total += std::max<qint64>(0, corners - 2);
            }
            at = end + 1;
        }
    } else if (extension == "ply") {
        // Every face of three corners or more is a triangle at least.
        const qsizetype end = bytes.indexOf("end_header");
        for (const QByteArray& line : bytes.left(end < 0 ? 0 : end).split('\n')) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.size() == 3 && words[0] == "element" && words[1] == "face")
                total += words[2].toLongLong();
        }
    }
    return total;
}

// The bytes a binary FBX's arrays take once inflated, as their headers
// declare them (saturating at the cap); 0 for anything else or a tree that
// does not hold together, which the reader then judges. A few kilobytes of
// deflated zeros can declare gigabytes.
class FbxArrays {
public:
    static constexpr quint64 cap = 256ull * 1024 * 1024;

    static quint64 declaredBytes(const QByteArray& bytes)
    {
        static const QByteArray magic("Kaydara FBX Binary  \0", 21);
        if (bytes.size() < 27 || !bytes.startsWith(magic))
            return 0;
        FbxArrays walk(bytes, readNumber(bytes, 23, 4) >= 7500);
        walk.nodes(27, quint64(bytes.size()), 0);
        return walk.m_total;
    }

private:
    FbxArrays(const QByteArray& bytes, bool wide)
        : m_bytes(bytes)
        , m_field(wide ? 8 : 4)
    {
    }
    static quint64 readNumber(const QByteArray& bytes, quint64 at, int size)
    {
        quint64 value = 0;
        for (int i = size - 1; i >= 0; --i)
            value = value << 8 | quint8(bytes[qsizetype(at) + i]);
        return value;
    }
    bool has(quint64 at, quint64 size) const { return at <= quint64(m_bytes.size()) && size <= quint64(m_bytes.size()) - at; }
    void nodes(quint64 at, quint64 end, int depth)
    {
        const quint64 header = 3 * quint64(m_field) + 1;
        while (depth < 64 && m_total < cap && has(at, header) && at + header <= end) {
            const quint64 next = readNumber(m_bytes, at, m_field);
            const quint64 count = readNumber(m_bytes, at + m_field, m_field);
            const quint64 length = readNumber(m_bytes, at + 2 * m_field, m_field);
            const quint64 name = quint8(m_bytes[qsizetype(at + header - 1)]);
            if (next == 0)
                return;
            const quint64 properties = at + header + name;
            if (next > end || next <= at || !has(properties, length) || properties + length > next)
                return;
            this->properties(properties, properties + length, count);
            nodes(properties + length, next, depth + 1);
            at = next;
        }
    }
    void properties(quint64 at, quint64 end, quint64 count)
    {
        for (quint64 i = 0; i < count && at < end; ++i) {
            const char type = m_bytes[qsizetype(at++)];
            quint64 element = 0;
            switch (type) {
            case 'C': at += 1; continue;
            case 'Y': at += 2; continue;
            case 'I': case 'F': at += 4; continue;
            case 'L': case 'D': at += 8; continue;
            case 'S': case 'R':
                if (!has(at, 4))
                    return;
                at += 4 + readNumber(m_bytes, at, 4);
                continue;
            case 'b': element = 1; break;
            case 'i': case 'f': element = 4; break;
            case 'l': case 'd': element = 8; break;
            default: return;
            }
            if (!has(at, 12))
                return;
            m_total = std::min(cap, m_total + readNumber(m_bytes, at, 4) * element);
            at += 12 + readNumber(m_bytes, at + 8, 4);
        }
    }

    const QByteArray& m_bytes;
    int m_field;
    quint64 m_total = 0;
};

// 0 when the file was answered (loaded or refused), 1 when the program went away.
int load(int file, const QByteArray& extension)
{
    struct stat status {};
    if (::fstat(file, &status) != 0 || status.st_size > maxFileBytes)
        return send('F', "This model exceeds the 128 MiB preview limit.") ? 0 : 1;
    QByteArray bytes(qsizetype(status.st_size), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(file, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    if (announcedTriangles(bytes, extension) > protocol::maxTriangles)
        return send('F', tooManyTriangles) ? 0 : 1;
    if (extension == "fbx" && FbxArrays::declaredBytes(bytes) >= FbxArrays::cap)
        return send('F', needsMoreMemory) ? 0 : 1;

    Assimp::Importer importer;
    // Cameras, lights, animations and textures never reach the preview.
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS,
        aiComponent_CAMERAS | aiComponent_LIGHTS | aiComponent_ANIMATIONS | aiComponent_TEXTURES);
    // A file without meshes would otherwise show a shape the reader makes
    // up from its node tree.
    importer.SetPropertyBool(AI_CONFIG_IMPORT_NO_SKELETON_MESHES, true);
    const aiScene* scene = importer.ReadFileFromMemory(bytes.constData(), size_t(bytes.size()),
        aiProcess_Triangulate | aiProcess_RemoveComponent,
        extension.constData());
    bytes = QByteArray();
    if (!scene || !scene->mRootNode) {
        const QByteArray reason = importer.GetErrorString();
        return send('F', reason.isEmpty() ? QByteArray("This file cannot be read as a 3D model.") : reason) ? 0 : 1;
    }

    // Files in centimetres and the like come to metres; the preview scales
    // the model to its view anyway, but proportions between files stay.
    aiMatrix4x4 root;
    double unit = 1.0;
    if (scene->mMetaData && scene->mMetaData->Get("UnitScaleFactor", unit) && std::isfinite(unit) && unit > 0)
        aiMatrix4x4::Scaling(aiVector3D(float(unit / 100.0)), root);

    std::vector<Instance> instances;
    collect(*scene, *scene->mRootNode, root, instances);
    std::vector<protocol::MeshHeader> meshes;
    qint64 total = 0;
    for (const Instance& instance : instances) {
        const qint64 triangles = trianglesOf(*instance.mesh);
        total += triangles;
        if (total > protocol::maxTriangles)
            return send('F', tooManyTriangles) ? 0 : 1;
        const aiColor4D& colour = instance.colour;
        meshes.push_back({ triangles, { colour.r, colour.g, colour.b, colour.a } });
    }
    if (total == 0 || qint64(meshes.size()) > protocol::maxMeshes)
        return send('F', extension == "fbx" ? "No polygon mesh was found in this file." : "No mesh was found in this file.")
            ? 0
            : 1;
    if (!send('H', protocol::encodeHeader(meshes)))
        return 1;

    QByteArray out;
    out.reserve(protocol::verticesPerMessage * protocol::bytesPerVertex);
    const auto flush = [&out] {
        const bool sent = send('D', out);
        out.resize(0);
        return sent;
    };
    for (const Instance& instance : instances) {
        aiMatrix3x3 normalMatrix(instance.world);
        normalMatrix.Inverse().Transpose();
        const aiMesh& mesh = *instance.mesh;
        for (unsigned f = 0; f < mesh.mNumFaces; ++f) {
            const aiFace& face = mesh.mFaces[f];
            if (face.mNumIndices != 3)
                continue;
            aiVector3D corners[3];
            for (unsigned corner = 0; corner < 3; ++corner) {
                const unsigned index = face.mIndices[corner];
                corners[corner] = index < mesh.mNumVertices ? instance.world * mesh.mVertices[index] : aiVector3D();
            }
            // A mesh without normals is lit by its faces' own: assimp's step
            // for them took longer than the whole rest of a large load.
            const aiVector3D faceNormal = (corners[1] - corners[0]) ^ (corners[2] - corners[0]);
            for (unsigned corner = 0; corner < 3; ++corner) {
                const unsigned index = face.mIndices[corner];
                aiVector3D normal(0, 1, 0);
                // The file's normal, else (missing or zero) the face's.
                for (const aiVector3D& candidate : { mesh.mNormals && index < mesh.mNumVertices
                             ? normalMatrix * mesh.mNormals[index]
                             : aiVector3D(),
                         faceNormal }) {
                    const float length = candidate.Length();
                    if (std::isfinite(length) && length > 1e-20f) {
                        normal = candidate / length;
                        break;
                    }
                }
                char record[protocol::bytesPerVertex] = {};
                const float xyz[3] = { corners[corner].x, corners[corner].y, corners[corner].z };
                std::memcpy(record, xyz, sizeof xyz);
                record[12] = char(qint8(std::lround(std::clamp(normal.x, -1.0f, 1.0f) * 127)));
                record[13] = char(qint8(std::lround(std::clamp(normal.y, -1.0f, 1.0f) * 127)));
                record[14] = char(qint8(std::lround(std::clamp(normal.z, -1.0f, 1.0f) * 127)));
                out.append(record, protocol::bytesPerVertex);
                if (out.size() == protocol::verticesPerMessage * protocol::bytesPerVertex && !flush())
                    return 1;
            }
        }
    }
    if (!out.isEmpty() && !flush())
        return 1;
    return send('E') ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    const QByteArray limit = platform::HelperWire::option(argc, argv, "--memory-limit-mb");
    const rlim_t megabytes = limit.isEmpty() ? 768 : rlim_t(limit.toULongLong());
    const rlimit memory { megabytes * 1024 * 1024, megabytes * 1024 * 1024 };
    ::setrlimit(RLIMIT_AS, &memory);
    const rlimit noCore { 0, 0 };
    ::setrlimit(RLIMIT_CORE, &noCore);

    if (!send('R'))
        return 1;
    for (;;) {
        platform::FileDescriptor input;
        const auto message = platform::HelperWire::read(STDIN_FILENO, {}, nullptr, &input);
        if (!message)
            return 0;
        if (message->kind != 'L' || !input || message->bytes.size() > 16)
            return 1;
        const int descriptor = input.get();
        std::vector<platform::FileDescriptor> held;
        held.push_back(std::move(input));
        // Loaded in a child of its own; one that fails without saying why
        // (out of memory, a crash) ends this helper too, as the program expects.
        const auto outcome = platform::HelperChild::run(
            [&] {
                try {
                    return load(descriptor, message->bytes) == 0;
                } catch (const std::bad_alloc&) {
                    return send('F', needsMoreMemory);
                } catch (const std::exception&) {
                    return send('F', "This file cannot be read as a 3D model.");
                }
            },
            std::move(held), [](const platform::HelperMessage& said) { return platform::HelperWire::write(STDOUT_FILENO, said); });
        if (!outcome.clean)
            return 1;
    }
}
