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

#include <cerrno>
#include <cmath>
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

    Assimp::Importer importer;
    // Cameras, lights, animations and textures never reach the preview.
    importer.SetPropertyInteger(AI_CONFIG_PP_RVC_FLAGS,
        aiComponent_CAMERAS | aiComponent_LIGHTS | aiComponent_ANIMATIONS | aiComponent_TEXTURES);
    const aiScene* scene = importer.ReadFileFromMemory(bytes.constData(), size_t(bytes.size()),
        aiProcess_Triangulate | aiProcess_GenNormals | aiProcess_RemoveComponent,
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
    std::vector<qint64> counts;
    qint64 total = 0;
    for (const Instance& instance : instances) {
        const qint64 triangles = trianglesOf(*instance.mesh);
        total += triangles;
        if (total > protocol::maxTriangles)
            return send('F', "Mesh exceeds the one-million-triangle preview limit.") ? 0 : 1;
        counts.push_back(triangles);
    }
    if (total == 0 || qint64(counts.size()) > protocol::maxMeshes)
        return send('F', "No mesh was found in this file.") ? 0 : 1;
    if (!send('H', protocol::encodeHeader(counts)))
        return 1;

    std::vector<float> out;
    out.reserve(size_t(protocol::verticesPerMessage) * protocol::floatsPerVertex);
    const auto flush = [&out] {
        const bool sent = send('D', QByteArray(reinterpret_cast<const char*>(out.data()), qsizetype(out.size() * 4)));
        out.clear();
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
            for (unsigned corner = 0; corner < 3; ++corner) {
                const unsigned index = face.mIndices[corner];
                aiVector3D position = index < mesh.mNumVertices ? instance.world * mesh.mVertices[index] : aiVector3D();
                aiVector3D normal(0, 1, 0);
                if (mesh.mNormals && index < mesh.mNumVertices)
                    normal = normalMatrix * mesh.mNormals[index];
                const float length = normal.Length();
                normal = std::isfinite(length) && length > 1e-20f ? normal / length : aiVector3D(0, 1, 0);
                const aiColor4D& colour = instance.colour;
                out.insert(out.end(), { position.x, position.y, position.z, normal.x, normal.y, normal.z, colour.r,
                                          colour.g, colour.b, colour.a });
                if (qsizetype(out.size()) == protocol::verticesPerMessage * protocol::floatsPerVertex && !flush())
                    return 1;
            }
        }
    }
    if (!out.empty() && !flush())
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
                    return send('F', "The model needs more memory than the preview may use.");
                } catch (const std::exception&) {
                    return send('F', "This file cannot be read as a 3D model.");
                }
            },
            std::move(held), [](const platform::HelperMessage& said) { return platform::HelperWire::write(STDOUT_FILENO, said); });
        if (!outcome.clean)
            return 1;
    }
}
