// The three-armed body: an implicit surface (a sphere and three tapered arms in the z = 0 plane,
// blended smoothly), sampled at 147 points spread evenly by short-range repulsion, triangulated
// through the convex hull of the points' directions (the body is star-shaped about its centre,
// so that triangulation cannot intersect itself), then improved by edge flips and textured with
// a folded planar map that has no cut anywhere.
#include "tools/object/object_mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <utility>

namespace tesmarak::object_mesh {

namespace {

constexpr double PI = 3.14159265358979323846;

// The body, in model units (the table stores twice these). Sized for the view: seen from 256
// units, its arms stay inside the 320 x 200 view however it turns but for a few frames of the
// object scene, while it spans about half the view's width (tests/object3d/object_in_view_test).
constexpr double HUB_RADIUS = 35.0;
constexpr double ARM_LENGTH = 78.0;        // from the centre to the centre of the arm's tip
constexpr double ARM_BASE_RADIUS = 22.0;
constexpr double ARM_TIP_RADIUS = 18.0;
constexpr double ARM_TILT = 0.40;          // radians out of the z = 0 plane, toward +z
constexpr double BLEND = 4.5;              // width of the smooth union between hub and arms
constexpr double MARCH_START = 160.0;      // beyond the body in every direction

constexpr int SECTORS = 3;  // the body has three-fold symmetry about the z axis
constexpr int POINTS_PER_SECTOR = VERTEX_COUNT / SECTORS;
static_assert(POINTS_PER_SECTOR * SECTORS == VERTEX_COUNT);

constexpr int RELAX_ITERATIONS = 600;
constexpr int AREA_SAMPLES = 20000;
constexpr int MAX_FLIP_PASSES = 200;
constexpr double UV_CENTRE = 128.0;
constexpr double UV_HALF_RANGE = 125.0;  // u and v stay within 3 to 253

struct V3 {
    double x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(double s, V3 a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double length(V3 a) { return std::sqrt(dot(a, a)); }
V3 normalized(V3 a) { return (1.0 / length(a)) * a; }
double det(V3 a, V3 b, V3 c) { return dot(a, cross(b, c)); }

// One arm up the screen (y grows downward), the others 120 degrees on either side, all three
// leaning toward +z like the legs of a tripod.
V3 arm_axis(int k) {
    const double angle = -PI / 2 + k * 2 * PI / 3;
    return {std::cos(angle) * std::cos(ARM_TILT), std::sin(angle) * std::cos(ARM_TILT), std::sin(ARM_TILT)};
}

// Rotation by k sectors about the z axis.
V3 rotate_sector(V3 p, int k) {
    const double angle = k * 2 * PI / 3;
    const double c = std::cos(angle), s = std::sin(angle);
    return {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
}

// Distance to the union of the spheres along arm k, their radius narrowing linearly from
// the base to the tip (a tapered capsule). The nearest sphere has a closed form.
double arm_distance(V3 p, int k) {
    const V3 a = arm_axis(k);
    const double s = dot(p, a);
    const double h = length(p - s * a);
    const double slope = (ARM_BASE_RADIUS - ARM_TIP_RADIUS) / ARM_LENGTH;
    double t = (s - slope * h / std::sqrt(1 - slope * slope)) / ARM_LENGTH;
    t = std::clamp(t, 0.0, 1.0);
    return length(p - (t * ARM_LENGTH) * a) - (ARM_BASE_RADIUS + (ARM_TIP_RADIUS - ARM_BASE_RADIUS) * t);
}

// Negative inside the body: an exponential smooth minimum of the hub and the three arms.
double field(V3 p) {
    double sum = std::exp(-(length(p) - HUB_RADIUS) / BLEND);
    for (int k = 0; k < SECTORS; ++k) sum += std::exp(-arm_distance(p, k) / BLEND);
    return -BLEND * std::log(sum);
}

V3 field_normal(V3 p) {
    constexpr double e = 1e-4;
    const V3 g{field(p + V3{e, 0, 0}) - field(p - V3{e, 0, 0}), field(p + V3{0, e, 0}) - field(p - V3{0, e, 0}),
               field(p + V3{0, 0, e}) - field(p - V3{0, 0, e})};
    return normalized(g);
}

// The outermost surface point along the unit direction d.
double surface_distance(V3 d) {
    constexpr double stride = 1.0;  // finer than any feature of the body
    double outside = MARCH_START;
    while (field((outside - stride) * d) > 0) outside -= stride;
    double lo = outside - stride, hi = outside;
    for (int i = 0; i < 60; ++i) {
        const double mid = 0.5 * (lo + hi);
        (field(mid * d) > 0 ? hi : lo) = mid;
    }
    return 0.5 * (lo + hi);
}
V3 surface_point(V3 direction) {
    const V3 d = normalized(direction);
    return surface_distance(d) * d;
}

// Surface area from evenly spread directions: dA = r^2 / (n . d) per solid angle.
double surface_area() {
    double area = 0;
    for (int i = 0; i < AREA_SAMPLES; ++i) {
        const double z = 1 - (2 * i + 1) / static_cast<double>(AREA_SAMPLES);
        const double rho = std::sqrt(1 - z * z);
        const double phi = i * PI * (3 - std::sqrt(5.0));
        const V3 d{rho * std::cos(phi), rho * std::sin(phi), z};
        const double r = surface_distance(d);
        area += r * r / dot(field_normal(r * d), d);
    }
    return area * 4 * PI / AREA_SAMPLES;
}

// Point k of sector s is vertex s * POINTS_PER_SECTOR + k.
std::vector<V3> replicate(const std::vector<V3>& sector) {
    std::vector<V3> points;
    for (int s = 0; s < SECTORS; ++s)
        for (const V3& p : sector) points.push_back(rotate_sector(p, s));
    return points;
}

// Evenly spread surface points: one sector's points move under short-range repulsion from all
// points, the other sectors follow by symmetry; each step slides along the surface.
std::vector<V3> spread_points() {
    const double area = surface_area();
    const double spacing = std::sqrt(4 * area / (std::sqrt(3.0) * FACE_COUNT));  // equilateral faces
    const double reach = 1.8 * spacing;

    std::vector<V3> sector;
    for (int i = 0; i < POINTS_PER_SECTOR; ++i) {
        const double z = 1 - (2 * i + 1) / static_cast<double>(POINTS_PER_SECTOR);
        const double rho = std::sqrt(1 - z * z);
        const double phi = std::fmod(i * PI * (3 - std::sqrt(5.0)), 2 * PI / 3);
        sector.push_back(surface_point({rho * std::cos(phi), rho * std::sin(phi), z}));
    }
    for (int iteration = 0; iteration < RELAX_ITERATIONS; ++iteration) {
        const double rate = 0.15 * (1 - 0.9 * iteration / RELAX_ITERATIONS);
        const std::vector<V3> all = replicate(sector);
        std::vector<V3> moved = sector;
        for (int i = 0; i < POINTS_PER_SECTOR; ++i) {
            V3 force{0, 0, 0};
            for (int j = 0; j < VERTEX_COUNT; ++j) {
                if (j == i) continue;
                const V3 apart = sector[i] - all[j];
                const double r = length(apart);
                if (r >= reach) continue;
                const double w = (1 - r / reach) * (1 - r / reach);
                force = force + (w / r) * apart;
            }
            const V3 n = field_normal(sector[i]);
            V3 slide = force - dot(force, n) * n;
            const double len = length(slide);
            if (len > 1.0) slide = (1.0 / len) * slide;
            moved[i] = surface_point(sector[i] + (rate * spacing) * slide);
        }
        sector = moved;
    }
    return replicate(sector);
}

using Triangle = std::array<int, 3>;

// Convex hull of points on the unit sphere, faces counter-clockwise seen from outside.
std::vector<Triangle> hull(const std::vector<V3>& d) {
    const int n = static_cast<int>(d.size());
    // A first tetrahedron from well-separated points.
    int i0 = 0, i1 = 0, i2 = 0, i3 = 0;
    for (int i = 0; i < n; ++i)
        if (length(d[i] - d[i0]) > length(d[i1] - d[i0])) i1 = i;
    for (int i = 0; i < n; ++i)
        if (length(cross(d[i1] - d[i0], d[i] - d[i0])) > length(cross(d[i1] - d[i0], d[i2] - d[i0]))) i2 = i;
    for (int i = 0; i < n; ++i)
        if (std::fabs(det(d[i1] - d[i0], d[i2] - d[i0], d[i] - d[i0])) >
            std::fabs(det(d[i1] - d[i0], d[i2] - d[i0], d[i3] - d[i0])))
            i3 = i;
    std::vector<Triangle> faces;
    const auto outward = [&d](Triangle t) {
        return det(d[t[0]], d[t[1]], d[t[2]]) > 0 ? t : Triangle{t[0], t[2], t[1]};
    };
    // The centre lies inside the tetrahedron of well-spread sphere points.
    faces = {outward({i0, i1, i2}), outward({i0, i1, i3}), outward({i0, i2, i3}), outward({i1, i2, i3})};
    std::vector<bool> used(n, false);
    used[i0] = used[i1] = used[i2] = used[i3] = true;
    for (int p = 0; p < n; ++p) {
        if (used[p]) continue;
        std::vector<bool> visible(faces.size());
        for (std::size_t f = 0; f < faces.size(); ++f) {
            const Triangle& t = faces[f];
            const V3 normal = cross(d[t[1]] - d[t[0]], d[t[2]] - d[t[0]]);
            visible[f] = dot(normal, d[p] - d[t[0]]) > 1e-12;
        }
        std::map<std::pair<int, int>, bool> edge_visible;  // directed edge -> its face is visible
        for (std::size_t f = 0; f < faces.size(); ++f)
            for (int e = 0; e < 3; ++e) edge_visible[{faces[f][e], faces[f][(e + 1) % 3]}] = visible[f];
        std::vector<Triangle> next;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            if (!visible[f]) {
                next.push_back(faces[f]);
                continue;
            }
            for (int e = 0; e < 3; ++e) {
                const int a = faces[f][e], b = faces[f][(e + 1) % 3];
                if (!edge_visible.at({b, a})) next.push_back({a, b, p});
            }
        }
        faces = next;
        used[p] = true;
    }
    return faces;
}

double min_angle(V3 a, V3 b, V3 c) {
    const auto angle = [](V3 p, V3 q, V3 r) { return std::acos(std::clamp(dot(normalized(q - p), normalized(r - p)), -1.0, 1.0)); };
    return std::min({angle(a, b, c), angle(b, c, a), angle(c, a, b)});
}

// Flips edges where that widens the narrower of the two triangles' smallest angles, keeping
// every triangle counter-clockwise seen from the centre, so the mesh stays star-shaped.
void improve_by_flips(std::vector<Triangle>& faces, const std::vector<V3>& p, const std::vector<V3>& d) {
    std::map<std::pair<int, int>, std::size_t> owner;  // directed edge -> the face it runs along
    const auto enter = [&owner, &faces](std::size_t f) {
        for (int k = 0; k < 3; ++k) owner[{faces[f][k], faces[f][(k + 1) % 3]}] = f;
    };
    const auto leave = [&owner, &faces](std::size_t f) {
        for (int k = 0; k < 3; ++k) owner.erase({faces[f][k], faces[f][(k + 1) % 3]});
    };
    for (std::size_t f = 0; f < faces.size(); ++f) enter(f);
    const auto third = [&faces](std::size_t f, int a, int b) {
        for (int k = 0; k < 3; ++k)
            if (faces[f][k] != a && faces[f][k] != b) return faces[f][k];
        return -1;
    };
    for (int pass = 0; pass < MAX_FLIP_PASSES; ++pass) {
        bool flipped = false;
        for (std::size_t f = 0; f < faces.size(); ++f) {
            for (int e = 0; e < 3; ++e) {
                const int a = faces[f][e], b = faces[f][(e + 1) % 3], c = faces[f][(e + 2) % 3];
                if (a > b) continue;
                const std::size_t g = owner.at({b, a});
                const int dv = third(g, a, b);
                if (owner.count({c, dv}) || owner.count({dv, c})) continue;
                if (det(d[a], d[dv], d[c]) <= 1e-9 || det(d[dv], d[b], d[c]) <= 1e-9) continue;
                const double before = std::min(min_angle(p[a], p[b], p[c]), min_angle(p[b], p[a], p[dv]));
                const double after = std::min(min_angle(p[a], p[dv], p[c]), min_angle(p[dv], p[b], p[c]));
                if (after <= before + 1e-9) continue;
                leave(f);
                leave(g);
                faces[f] = {a, dv, c};
                faces[g] = {dv, b, c};
                enter(f);
                enter(g);
                flipped = true;
                break;
            }
        }
        if (!flipped) break;
    }
}

// Distance to the body's skeleton (the three arm axes from the centre): the radius of the
// cross-section a surface point lies on.
double skeleton_distance(V3 p) {
    double best = length(p);
    for (int k = 0; k < SECTORS; ++k) {
        const V3 a = arm_axis(k);
        const double s = std::clamp(dot(p, a), 0.0, ARM_LENGTH);
        best = std::min(best, length(p - s * a));
    }
    return best;
}

// A planar map folded along the rim: the upper and lower halves both map onto the body's
// outline in the z = 0 plane, each widened by arc length (a cross-section of radius R that
// turns by b from the top adds R (b - sin b) outward), so neither half is squeezed at the rim
// and the map is continuous everywhere: no seam.
std::array<double, 2> flattened(V3 p) {
    const V3 n = field_normal(p);
    const double tilt = std::acos(std::min(1.0, std::fabs(n.z)));
    const double across = std::sqrt(n.x * n.x + n.y * n.y);
    double x = p.x, y = p.y;
    if (across > 1e-9) {
        const double widen = skeleton_distance(p) * (tilt - std::sin(tilt)) / across;
        x += widen * n.x;
        y += widen * n.y;
    }
    return {x, y};
}

int32_t round_even(double x) { return static_cast<int32_t>(std::nearbyint(x)); }

}  // namespace

std::vector<int32_t> generate_object_table() {
    const std::vector<V3> points = spread_points();
    std::vector<V3> directions;
    for (const V3& p : points) directions.push_back(normalized(p));
    std::vector<Triangle> faces = hull(directions);
    improve_by_flips(faces, points, directions);

    // The flattened body, centred and scaled uniformly to fill the texture's 0 to 255.
    std::vector<std::array<double, 2>> flat;
    std::array<double, 2> low{1e9, 1e9}, high{-1e9, -1e9};
    for (const V3& p : points) {
        flat.push_back(flattened(p));
        for (int a = 0; a < 2; ++a) {
            low[a] = std::min(low[a], flat.back()[a]);
            high[a] = std::max(high[a], flat.back()[a]);
        }
    }
    const double scale = 2 * UV_HALF_RANGE / std::max(high[0] - low[0], high[1] - low[1]);
    const std::array<double, 2> middle{0.5 * (low[0] + high[0]), 0.5 * (low[1] + high[1])};

    std::vector<int32_t> table{VERTEX_COUNT, static_cast<int32_t>(faces.size()), 1};
    for (std::size_t i = 0; i < points.size(); ++i) {
        table.push_back(round_even(2 * points[i].x));
        table.push_back(round_even(2 * points[i].y));
        table.push_back(round_even(2 * points[i].z));
        table.push_back(round_even(UV_CENTRE + scale * (flat[i][0] - middle[0])));
        table.push_back(round_even(UV_CENTRE + scale * (flat[i][1] - middle[1])));
    }
    for (const Triangle& t : faces) table.insert(table.end(), t.begin(), t.end());
    return table;
}

std::vector<uint8_t> table_bytes(const std::vector<int32_t>& table) {
    std::vector<uint8_t> bytes;
    for (const int32_t value : table) {
        const uint32_t word = static_cast<uint32_t>(value);
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(word >> (8 * b)));
    }
    return bytes;
}

std::vector<uint8_t> table_obj(const std::vector<int32_t>& table) {
    std::string text = "# three-armed body, generated by tools/object\n";
    char line[96];
    const int vertices = table[0], faces = table[1];
    for (int i = 0; i < vertices; ++i) {
        const int32_t* v = &table[3 + 5 * i];
        std::snprintf(line, sizeof line, "v %g %g %g\n", v[0] * 0.5, v[1] * 0.5, v[2] * 0.5);
        text += line;
    }
    for (int i = 0; i < vertices; ++i) {
        const int32_t* v = &table[3 + 5 * i];
        std::snprintf(line, sizeof line, "vt %g %g\n", v[3] / 256.0, v[4] / 256.0);
        text += line;
    }
    for (int f = 0; f < faces; ++f) {
        const int32_t* t = &table[3 + 5 * vertices + 3 * f];
        std::snprintf(line, sizeof line, "f %d/%d %d/%d %d/%d\n", t[0] + 1, t[0] + 1, t[1] + 1, t[1] + 1, t[2] + 1,
                      t[2] + 1);
        text += line;
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace tesmarak::object_mesh
