#include "RecFilePlayViewController.h"

namespace orvo::app {

ORVO_DEFINE_CLASS(RecFilePlayViewController, ui::ViewController, [](base::ClassInfo&) {})

}  // namespace orvo::app
