// SPDX-License-Identifier: GPL-3.0-or-later
// Compile-time checks of the interfaces shared by the FIB, patch and increment objects: every one
// is a file layer first and flushable second, and a FIB's Flush is the flushable's Flush.
#include <type_traits>

#include "StgLib/stglib/tstg/fib.h"
#include "StgLib/stglib/tstg/increment.h"
#include "StgLib/stglib/tstg/int_fib.h"
#include "StgLib/stglib/tstg/patch.h"

namespace iteminterfacestest {

using namespace stglib::tstg;

template <class T>
constexpr bool kLayerThenFlushable = std::is_base_of_v<stglib::shared::IFileLayer, T>&&
    std::is_base_of_v<IFlushable, T>&& std::is_abstract_v<T>&& std::has_virtual_destructor_v<T>;

static_assert(kLayerThenFlushable<IFib>);
static_assert(kLayerThenFlushable<IIntFib>);
static_assert(kLayerThenFlushable<IPatch>);
static_assert(kLayerThenFlushable<IIncrement>);
static_assert(std::is_base_of_v<IFib, IIntFib>);
static_assert(std::is_same_v<decltype(&IFib::Flush), void (IFib::*)()>);
static_assert(std::is_same_v<decltype(&IPatch::Flush), void (IPatch::*)()>);
static_assert(std::is_same_v<decltype(&IIncrement::Flush), void (IIncrement::*)()>);

}  // namespace iteminterfacestest
