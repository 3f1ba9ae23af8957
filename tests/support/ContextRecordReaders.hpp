// SPDX-License-Identifier: MIT
#pragma once

#include "context/Errors.hpp"
#include "context/Records.hpp"
#include "context/Request.hpp"
#include "platform/Json.hpp"
#include "platform/Result.hpp"

/// The JSON readers of the context records, for tests that read back what
/// the program wrote (nothing in the program reads these documents).
namespace nimbrook::testing {

/// Reads the JSON form of context record `Record` (what its `write` writes)
/// and validates it as the record's constructor does; any failure inside the
/// object is the record's one description ("Invalid Nimbrook context
/// source", "... relation", "... result" and so on). A result is read as a
/// finished one (no text progress, an unverified suffix allowed) and a
/// readable page without an excerpt is refused; an error response's
/// operation must be "context"; limits are read with all six keys and their
/// caps.
template <typename Record>
platform::Result<Record> readContextRecord(const platform::JsonValue& json);

template <>
platform::Result<context::Limits> readContextRecord<context::Limits>(const platform::JsonValue& json);
template <>
platform::Result<context::Error> readContextRecord<context::Error>(const platform::JsonValue& json);
template <>
platform::Result<context::ErrorResponse> readContextRecord<context::ErrorResponse>(const platform::JsonValue& json);
template <>
platform::Result<context::Source> readContextRecord<context::Source>(const platform::JsonValue& json);
template <>
platform::Result<context::Coordinate> readContextRecord<context::Coordinate>(const platform::JsonValue& json);
template <>
platform::Result<context::Excerpt> readContextRecord<context::Excerpt>(const platform::JsonValue& json);
template <>
platform::Result<context::Relation> readContextRecord<context::Relation>(const platform::JsonValue& json);
template <>
platform::Result<context::DeclaredDate> readContextRecord<context::DeclaredDate>(const platform::JsonValue& json);
template <>
platform::Result<context::Observation> readContextRecord<context::Observation>(const platform::JsonValue& json);
template <>
platform::Result<context::Scan> readContextRecord<context::Scan>(const platform::JsonValue& json);
template <>
platform::Result<context::ContinuationArguments> readContextRecord<context::ContinuationArguments>(
    const platform::JsonValue& json);
template <>
platform::Result<context::Continuation> readContextRecord<context::Continuation>(const platform::JsonValue& json);
template <>
platform::Result<context::Coverage> readContextRecord<context::Coverage>(const platform::JsonValue& json);
template <>
platform::Result<context::Result> readContextRecord<context::Result>(const platform::JsonValue& json);

}  // namespace nimbrook::testing
