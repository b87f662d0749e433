#include "object_model.hpp"

namespace kavo {

void handle_record::destroyObject() noexcept
{
    // The object was made by newObject, which handed its sole ownership to this record.
    std::unique_ptr<base_interface> owned(object);
}

void handle_record::destroyRecord() noexcept
{
    std::unique_ptr<handle_record> owned(this);
}

} // namespace kavo
