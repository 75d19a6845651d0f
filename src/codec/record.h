// Where the exported record PKI_DATA meets the library's byte views.
//
// PKI_DATA's value is not const, yet many records the library builds go to code
// that only reads through them: the certificate parser and the message classes
// (whose record members have a fixed layout), and the partner library and the
// certificate store (whose C interfaces take records). ReadOnlyRecord is the one
// place where bytes the library may not write become such a record; ViewOf is
// the way back to a bounded reader. Code that only reads uses der::Reader and
// needs neither.
#pragma once
#include <cstdint>

#include "common/der.h"
#include "razuze.h"

// The bytes of a record as a reader: empty for a null value or a length of 0 or less.
inline der::Reader ViewOf(const PKI_DATA& d) {
  return d.value && d.length > 0 ? der::Reader(d.value, static_cast<size_t>(d.length)) : der::Reader();
}

// A record {n, p} over bytes its receiver only reads. Record is PKI_DATA or a
// companion library's record of the same two members.
template <class Record = PKI_DATA>
Record ReadOnlyRecord(const unsigned char* p, int32_t n) {
  // The C layout has no const member; every receiver of these records reads
  // and never writes, so the const is dropped here and nowhere else.
  return Record{n, const_cast<unsigned char*>(p)};
}
