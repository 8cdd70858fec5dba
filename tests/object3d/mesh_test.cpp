// The embedded object: reproduced byte for byte by its generator, and a closed, outward-facing,
// self-avoiding surface within the bounds the projection relies on.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "content/content.h"
#include "object3d/object3d.h"
#include "tools/object/object_mesh.h"

namespace tesmarak {
namespace {

// A file that cannot be opened yields an empty vector, which the callers' comparisons then report
// as a mismatch.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ObjectTableAsset, GeneratorReproducesTheCommittedFiles) {
    const std::vector<int32_t> table = object_mesh::generate_object_table();
    const std::vector<uint8_t> bytes = object_mesh::table_bytes(table);
    {
        // The generated table is written out before any comparison, so it is there to inspect or
        // copy when the check fails. The inner scope closes the stream, which flushes it.
        std::ofstream out(std::string(TESMARAK_BINARY_DIR) + "/object_table.bin", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::vector<uint8_t> committed = read_file(std::string(TESMARAK_SOURCE_DIR) + "/assets/object_table.bin");
    ASSERT_EQ(committed.size(), 4u * OBJECT_TABLE_INTS);
    EXPECT_TRUE(bytes == committed) << "regenerate with object_generator and commit assets/object_table.bin";
    EXPECT_TRUE(object_mesh::table_obj(table) == read_file(std::string(TESMARAK_SOURCE_DIR) + "/assets/object.obj"));

    // The program embeds the committed file.
    ASSERT_EQ(object_table_size(), table.size());
    // The size check above has to be fatal, because this form of std::equal reads table.size()
    // integers from the embedded array without knowing its length.
    EXPECT_TRUE(std::equal(table.begin(), table.end(), object_table()));
}

using P3 = std::array<int64_t, 3>;

// The geometry is done in 64-bit integers, so signs are exact and a zero really means zero.
// Coordinates stay within 164 units, which keeps the triple products far from overflow.
P3 sub(P3 a, P3 b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 cross(P3 a, P3 b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
int64_t dot(P3 a, P3 b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Six times the signed volume of the tetrahedron a, b, c, d: positive when d lies on the side that
// (b - a) x (c - a) points to, 0 when the four points share a plane. For (0,0,0), (1,0,0),
// (0,1,0), (0,0,1) it is 1.
int64_t orient(P3 a, P3 b, P3 c, P3 d) { return dot(cross(sub(b, a), sub(c, a)), sub(d, a)); }
int sign(int64_t x) { return (x > 0) - (x < 0); }

// The object as loaded (halved coordinates), the way the renderer sees it.
class Mesh : public ::testing::Test {
protected:
    void SetUp() override {
        reset_object3d_state();
        view_width = 320;
        view_height = 200;
        // A fatal failure here makes GoogleTest skip the test body, so no test runs on a
        // half-filled mesh.
        ASSERT_TRUE(load_object(object_table(), &texture_));
        for (int i = 0; i < object3d.vertex_count; ++i) {
            const Vertex& v = object3d.vertices[i];
            points_.push_back({v.x, v.y, v.z});
        }
        for (int f = 0; f < object3d.face_count; ++f) {
            const Face& face = object3d.faces[f];
            faces_.push_back({face.index0, face.index1, face.index2});
        }
    }
    void TearDown() override { reset_object3d_state(); }

    // Generalised winding number of the surface around q: 1 inside, 0 outside.
    double winding(const std::array<double, 3>& q) const {
        // Adds up the signed solid angle each face covers as seen from q and divides by the full
        // sphere, 4 pi. Faces seen from behind count positive and those seen from the front
        // negative, so from outside they cancel. Points on the surface itself give neither 0 nor
        // 1, so callers must step off it.
        double total = 0;
        for (const auto& f : faces_) {
            std::array<std::array<double, 3>, 3> r;
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) r[k][a] = static_cast<double>(points_[f[k]][a]) - q[a];
            const auto d = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
                return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
            };
            const double la = std::sqrt(d(r[0], r[0])), lb = std::sqrt(d(r[1], r[1])), lc = std::sqrt(d(r[2], r[2]));
            const double triple = r[0][0] * (r[1][1] * r[2][2] - r[1][2] * r[2][1]) -
                                  r[0][1] * (r[1][0] * r[2][2] - r[1][2] * r[2][0]) +
                                  r[0][2] * (r[1][0] * r[2][1] - r[1][1] * r[2][0]);
            const double below = la * lb * lc + d(r[0], r[1]) * lc + d(r[0], r[2]) * lb + d(r[1], r[2]) * la;
            // The quotient triple / below is the tangent of half the solid angle. atan2 keeps the
            // right quadrant when below is negative, which happens for faces that cover more than
            // half the sphere.
            total += 2 * std::atan2(triple, below);
        }
        return total / (4 * 3.141592653589793);
    }

    Texture32 texture_{};
    std::vector<P3> points_;
    std::vector<std::array<int32_t, 3>> faces_;
};

TEST_F(Mesh, IndicesAreValidAndTextureCoordinatesFitTheTexture) {
    ASSERT_EQ(points_.size(), 147u);
    ASSERT_EQ(faces_.size(), 290u);
    for (const auto& f : faces_) {
        for (const int32_t k : f) {
            ASSERT_GE(k, 0);
            ASSERT_LT(k, 147);
        }
        EXPECT_TRUE(f[0] != f[1] && f[1] != f[2] && f[2] != f[0]);
    }
    for (int i = 0; i < 147; ++i) {
        const Vertex& v = object3d.vertices[i];
        EXPECT_TRUE(v.u >= 0 && v.u <= 255 && v.v >= 0 && v.v <= 255) << "vertex " << i;
    }
}

// Every vertex within 164 units, so that view-space z + 256 stays positive and depths stay
// between about 90 and 420 however the view turns.
TEST_F(Mesh, EveryVertexLiesWithinBounds) {
    // Squared lengths are compared, so no root is rounded. The depth limits follow as 256 - 164 =
    // 92 and 256 + 164 = 420.
    for (std::size_t i = 0; i < points_.size(); ++i) EXPECT_LE(dot(points_[i], points_[i]), 164 * 164) << i;
}

TEST_F(Mesh, IsOneClosedSurfaceWithEveryEdgeRunBothWays) {
    // Counts each edge in the direction its face runs it. On a closed surface with consistent
    // winding, two neighbouring faces run their shared edge in opposite directions, so each
    // direction occurs once and its reverse exists too.
    std::map<std::pair<int, int>, int> directed;
    for (const auto& f : faces_)
        for (int k = 0; k < 3; ++k) ++directed[{f[k], f[(k + 1) % 3]}];
    for (const auto& [edge, count] : directed) {
        EXPECT_EQ(count, 1) << edge.first << "-" << edge.second << " runs the same way twice";
        EXPECT_EQ(directed.count({edge.second, edge.first}), 1u) << edge.first << "-" << edge.second << " is open";
    }
    // 290 faces with 3 edges each give 870 directed edges, which is 435 undirected ones.
    EXPECT_EQ(directed.size(), 2u * 435);

    // Around every vertex the faces form one fan, and all vertices are connected: with
    // V - E + F = 2 that makes one sphere-like surface.
    for (int v = 0; v < 147; ++v) {
        std::map<int, int> next;  // around v: from one neighbour to the next, face by face
        for (const auto& f : faces_)
            for (int k = 0; k < 3; ++k)
                if (f[k] == v) next[f[(k + 1) % 3]] = f[(k + 2) % 3];
        ASSERT_GE(next.size(), 3u) << v;
        int steps = 0;
        // Walks from neighbour to neighbour until it is back at the start. One fan of six faces
        // takes 6 steps; two fans of three that merely touch at v would return after 3 and fail
        // the comparison. The step limit ends a walk that falls into a loop without its starting
        // point.
        int at = next.begin()->first;
        do {
            at = next.at(at);
            ++steps;
        } while (at != next.begin()->first && steps <= static_cast<int>(next.size()));
        EXPECT_EQ(steps, static_cast<int>(next.size())) << "vertex " << v << " is pinched";
    }
    std::set<int> reached{0};
    std::vector<int> todo{0};
    while (!todo.empty()) {
        const int v = todo.back();
        todo.pop_back();
        // insert reports true only for a vertex not reached before, so each vertex is queued once
        // and the search ends.
        for (const auto& [edge, count] : directed)
            if (edge.first == v && reached.insert(edge.second).second) todo.push_back(edge.second);
    }
    EXPECT_EQ(reached.size(), 147u);
    EXPECT_EQ(147 - 435 + 290, 2);
}

// (v1 - v0) x (v2 - v0) points out of the body: just in front of each face lies outside it, just
// behind lies inside.
TEST_F(Mesh, EveryFaceNormalPointsOutward) {
    for (std::size_t f = 0; f < faces_.size(); ++f) {
        const P3 a = points_[faces_[f][0]], b = points_[faces_[f][1]], c = points_[faces_[f][2]];
        const P3 n = cross(sub(b, a), sub(c, a));
        const double length = std::sqrt(static_cast<double>(dot(n, n)));
        ASSERT_GT(length, 0) << "face " << f << " is degenerate";
        std::array<double, 3> front, back;
        for (int k = 0; k < 3; ++k) {
            // The probes sit a quarter unit either side of the face's centroid, along the normal
            // scaled to length 1. That is why a zero length has to stop the test first.
            const double centre = static_cast<double>(a[k] + b[k] + c[k]) / 3;
            front[k] = centre + 0.25 * static_cast<double>(n[k]) / length;
            back[k] = centre - 0.25 * static_cast<double>(n[k]) / length;
        }
        EXPECT_NEAR(winding(front), 0.0, 1e-6) << "face " << f;
        // The sign matters as well: a mesh turned inside out as a whole would give -1 here,
        // although its edges would still pair up.
        EXPECT_NEAR(winding(back), 1.0, 1e-6) << "face " << f;
    }
}

// No edge passes through a face it does not touch, so no face is ever drawn through another.
TEST_F(Mesh, DoesNotPassThroughItself) {
    std::set<std::pair<int, int>> edges;
    // Storing the smaller index first merges the two directions of an edge, so each is tested
    // once.
    for (const auto& f : faces_)
        for (int k = 0; k < 3; ++k) edges.insert({std::min(f[k], f[(k + 1) % 3]), std::max(f[k], f[(k + 1) % 3])});
    int tested = 0;
    for (const auto& [i, j] : edges) {
        const P3 p = points_[i], q = points_[j];
        for (std::size_t f = 0; f < faces_.size(); ++f) {
            const auto& t = faces_[f];
            // An edge properly meets the faces around its own end points, so faces sharing a
            // vertex with it are left out.
            if (t[0] == i || t[1] == i || t[2] == i || t[0] == j || t[1] == j || t[2] == j) continue;
            const P3 a = points_[t[0]], b = points_[t[1]], c = points_[t[2]];
            ++tested;
            // The edge can cross only if its ends lie strictly on opposite sides of the face's
            // plane; an end on the plane gives 0 and does not count.
            if (sign(orient(a, b, c, p)) * sign(orient(a, b, c, q)) >= 0) continue;
            // The line p-q passes inside the triangle when it goes round all three sides the same
            // way. With a (0,0,0), b (4,0,0), c (0,4,0), p (1,1,1) and q (1,1,-1) the values are
            // -8, -16 and -8, so all signs agree and it crosses.
            const int s1 = sign(orient(p, q, a, b)), s2 = sign(orient(p, q, b, c)), s3 = sign(orient(p, q, c, a));
            EXPECT_FALSE(s1 != 0 && s1 == s2 && s2 == s3) << "edge " << i << "-" << j << " crosses face " << f;
        }
    }
    // There are 435 * 290 = 126150 pairs before the touching ones are skipped; the floor shows
    // that the loops did run over nearly all of them.
    EXPECT_GT(tested, 100000);
}

}  // namespace
}  // namespace tesmarak
