-- The sample database of the demo server (scripts/run.sh): a small shop.
create database if not exists demo_shop character set utf8mb4;
use demo_shop;

create table customers (
  id int unsigned not null auto_increment primary key,
  name varchar(60) not null,
  email varchar(80) null,
  city varchar(40) not null default '',
  signed_up date not null,
  vip tinyint(1) not null default 0,
  notes text null,
  unique key email (email)
) engine=InnoDB;

create table products (
  id int unsigned not null auto_increment primary key,
  sku char(8) not null,
  title varchar(80) not null,
  category enum('book','music','garden','kitchen') not null,
  price decimal(8,2) not null,
  weight_kg double null,
  in_stock smallint not null default 0,
  unique key sku (sku)
) engine=InnoDB;

create table orders (
  id int unsigned not null auto_increment primary key,
  customer_id int unsigned not null,
  ordered_at datetime not null,
  status enum('new','paid','shipped','cancelled') not null default 'new',
  key customer (customer_id),
  constraint fk_orders_customer foreign key (customer_id) references customers (id)
) engine=InnoDB;

create table order_items (
  order_id int unsigned not null,
  product_id int unsigned not null,
  quantity smallint unsigned not null default 1,
  unit_price decimal(8,2) not null,
  primary key (order_id, product_id),
  key product (product_id),
  constraint fk_items_order foreign key (order_id) references orders (id) on delete cascade,
  constraint fk_items_product foreign key (product_id) references products (id)
) engine=InnoDB;

insert into customers (name, email, city, signed_up, vip, notes)
with recursive n(i) as (select 1 union all select i + 1 from n where i < 120)
select concat(elt(1 + i % 8, 'Ada', 'Bruno', 'Chiara', 'Dmitri', 'Eun-ji', 'Fatima', 'Gustav', 'Héloïse'),
              ' ', elt(1 + (i * 7) % 6, 'Lindqvist', 'Okafor', 'Moreau', 'Tanaka', 'Novak', 'García')),
       if(i % 11 = 0, null, concat('customer', i, '@example.org')),
       elt(1 + i % 5, 'Lyon', 'Porto', 'Kraków', 'Osaka', 'Tartu'),
       date_add('2021-01-01', interval i * 5 day),
       i % 9 = 0,
       if(i % 4 = 0, concat('Prefers delivery before noon. Customer #', i), null)
from n;

insert into products (sku, title, category, price, weight_kg, in_stock)
with recursive n(i) as (select 1 union all select i + 1 from n where i < 40)
select concat('SKU', lpad(i, 5, '0')),
       concat(elt(1 + i % 4, 'Field guide', 'Vinyl record', 'Garden shears', 'Cast-iron pan'), ' no. ', i),
       elt(1 + i % 4, 'book', 'music', 'garden', 'kitchen'),
       round(4.5 + (i * 37) % 90 + (i % 100) / 100, 2),
       if(i % 6 = 0, null, round(0.1 + (i * 13) % 40 / 10, 3)),
       (i * 17) % 60
from n;

insert into orders (customer_id, ordered_at, status)
with recursive n(i) as (select 1 union all select i + 1 from n where i < 300)
select 1 + (i * 13) % 120,
       timestamp('2024-01-01 08:00:00') + interval i * 7 hour + interval (i * 11) % 60 minute,
       elt(1 + i % 4, 'new', 'paid', 'shipped', 'cancelled')
from n;

insert into order_items (order_id, product_id, quantity, unit_price)
select o.id, p.id, 1 + (o.id + p.id) % 4, p.price
from orders o join products p on p.id in (1 + o.id % 40, 1 + (o.id * 7) % 40);

create view order_totals as
select o.id as order_id, c.name as customer, o.ordered_at, o.status,
       sum(i.quantity * i.unit_price) as total
from orders o
join customers c on c.id = o.customer_id
join order_items i on i.order_id = o.id
group by o.id, c.name, o.ordered_at, o.status;
