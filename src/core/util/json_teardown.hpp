// SPDX-License-Identifier: MIT
#pragma once

// JsonTeardown: a parsed or built JSON value emptied from its leaves up before it is destroyed,
// so that its destruction allocates nothing.

namespace core {

// nlohmann's destructor first moves an array's or object's members onto a vector it allocates,
// and so throws std::bad_alloc from a destructor (std::terminate) when memory has run out.
// Emptied from the leaves up, every value it meets is a scalar or empty, and nothing is
// allocated. Nesting deeper than `depth` is left to that destructor (only hostile text nests so
// deep, and recursing into it would cost the stack).
template <class Json> void empty_from_leaves(Json& value, int depth = 64) noexcept {
    if (!value.is_structured() || depth == 0) {
        return;
    }
    for (Json& member : value) {
        empty_from_leaves(member, depth - 1);
    }
    if (value.is_object()) {
        value.template get_ref<typename Json::object_t&>().clear();
    } else {
        value.template get_ref<typename Json::array_t&>().clear();
    }
}

// Declared after the value it guards, so that it runs first: empties it on every way out.
template <class Json> class JsonTeardown {
public:
    explicit JsonTeardown(Json& value) noexcept : value_(value) {}
    JsonTeardown(const JsonTeardown&) = delete;
    JsonTeardown& operator=(const JsonTeardown&) = delete;
    ~JsonTeardown() { empty_from_leaves(value_); }

private:
    Json& value_;
};

} // namespace core
