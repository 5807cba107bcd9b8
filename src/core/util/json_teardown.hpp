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
    if (depth == 0) {
        return;
    }
    if (auto* const object = value.template get_ptr<typename Json::object_t*>()) {
        for (auto& member : *object) {
            empty_from_leaves(member.second, depth - 1);
        }
        object->clear();
    } else if (auto* const array = value.template get_ptr<typename Json::array_t*>()) {
        for (Json& element : *array) {
            empty_from_leaves(element, depth - 1);
        }
        array->clear();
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
