// The `form` that `on_settings` is given. The host keeps the description.

const { fail } = api;
const { options: check_options } = api.check;

let instance_name;

api.argument = {
  kind: host["form.kind"](),

  add(type, id, caption, options) {
    const { value, combo_items, unit, def_ch_name, file_extension } = check_options("form.add", options);
    return host["form.add"](type, id, caption, value, combo_items, unit, def_ch_name, file_extension);
  },

  group(type, id, caption, body) {
    if (typeof body !== "function") fail("form.group", "the body must be a function");
    host["form.group"](type, id, caption);
    let value;
    try {
      body();
    } finally {
      value = host["form.end_group"]();
    }
    return value;
  },

  next_page: host["form.next_page"],
  refuse: host["form.refuse"],

  get name() { return instance_name; },
  set name(name) {
    host["form.name"](name);
    instance_name = name;
  },
};
